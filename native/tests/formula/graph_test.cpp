// The formula dependency graph: cycles, chain depth, dependents and the cells formulas read.
#include <gtest/gtest.h>

#include <deque>

#include "services/workspace_formula/graph.hpp"

namespace {

namespace wf = korvel::services::workspace_formula;
using Keys = std::vector<std::string>;

// Adds the entries in the order given. The order matters to the callers: the same two-key cycle is
// expected as A, B, A or B, A, B depending on which key comes first.
wf::FormulaGraph graph(std::vector<std::pair<std::string, Keys>> entries) {
    wf::FormulaGraph g;
    for (auto& [k, d] : entries) g.add(k, d);
    return g;
}

// A cycle is reported as the path around it with the first key repeated at the end, so a key that
// depends on itself gives two entries. Keys that merely lead into the cycle are left out of the
// path.
TEST(FormulaGraph, Cycles) {
    EXPECT_FALSE(wf::find_formula_cycle(graph({})));
    EXPECT_FALSE(wf::validate_formula_dependency_depth(graph({})));
    EXPECT_EQ(wf::find_formula_cycle(graph({{"A", {"B"}}, {"B", {"A"}}})), (Keys{"A", "B", "A"}));
    EXPECT_EQ(wf::find_formula_cycle(graph({{"B", {"A"}}, {"A", {"B"}}})), (Keys{"B", "A", "B"}));
    EXPECT_EQ(wf::find_formula_cycle(graph({{"A", {"A"}}})), (Keys{"A", "A"}));
    // D depends on the cycle without being on it
    EXPECT_EQ(wf::find_formula_cycle(graph({{"D", {"A"}}, {"A", {"B"}}, {"B", {"A"}}})), (Keys{"A", "B", "A"}));
    // edges to keys outside the graph are not followed; finished keys are not walked again
    EXPECT_FALSE(wf::find_formula_cycle(graph({{"A", {"x", "B", "C"}}, {"B", {"C"}}, {"C", {}}, {"E", {"A", "C"}}})));
    EXPECT_EQ(wf::find_formula_cycle(graph({{"A", {"B"}}, {"B", {"C"}}, {"C", {"D"}}, {"D", {"B"}}})),
              (Keys{"B", "C", "D", "B"}));
    // a chain far longer than any limit is searched without recursion
    wf::FormulaGraph long_chain;
    const int n = 100000;
    // Each key points to the next, and the line after the loop ties the last one back to k0. That
    // makes n + 1 keys, and with the repeated first key the cycle has n + 2 entries.
    for (int i = 0; i < n; ++i) long_chain.add("k" + std::to_string(i), {"k" + std::to_string(i + 1)});
    long_chain.add("k" + std::to_string(n), {"k0"});
    auto cycle = wf::find_formula_cycle(long_chain);
    ASSERT_TRUE(cycle);
    EXPECT_EQ(cycle->size(), static_cast<size_t>(n + 2));
    EXPECT_EQ(wf::validate_formula_dependency_depth(long_chain),
              "Formula dependency chain exceeds the 64 property limit");
}

// Builds n keys in a row, each depending on the next; the last has no dependencies. n therefore
// counts keys, not the links between them.
wf::FormulaGraph chain(int n) {
    wf::FormulaGraph g;
    for (int i = 0; i < n; ++i) g.add("c" + std::to_string(i), i + 1 < n ? Keys{"c" + std::to_string(i + 1)} : Keys{});
    return g;
}

// The limit counts keys: 64 in a row pass and 65 fail.
TEST(FormulaGraph, ChainDepth) {
    EXPECT_FALSE(wf::validate_formula_dependency_depth(chain(64)));
    EXPECT_EQ(wf::validate_formula_dependency_depth(chain(65)),
              "Formula dependency chain exceeds the 64 property limit");
    // start points in the other order give the same outcome
    wf::FormulaGraph reversed;
    auto c = chain(65);
    // Adds the end of the chain first, so the deeper keys come before those that depend on them.
    for (auto it = c.entries().rbegin(); it != c.entries().rend(); ++it) reversed.add(it->first, it->second);
    EXPECT_TRUE(wf::validate_formula_dependency_depth(reversed));
    // a diamond counts its longest chain
    EXPECT_FALSE(
        wf::validate_formula_dependency_depth(graph({{"A", {"B", "C"}}, {"B", {"D"}}, {"C", {"D"}}, {"D", {}}})));
    // A cycle has no longest chain, so even two keys count as exceeding the limit.
    EXPECT_TRUE(wf::validate_formula_dependency_depth(graph({{"A", {"B"}}, {"B", {"A"}}})));
}

// Owns the data behind a property list: the entries hold string views into texts and pointers into
// defs. Both are deques because adding at the end leaves existing elements where they are; a
// growing vector would move them and leave the entries dangling. The list is usable only while the
// Props object that built it is alive.
struct Props {
    std::deque<wf::FormulaDefinition> defs;
    std::vector<wf::FormulaProperty> list;
    std::deque<std::string> texts;

    // Without deps the property has no definition at all (a null pointer), while an empty Keys
    // gives it a definition that reads nothing. The id also serves as the name. Returning the
    // object lets calls be chained.
    Props& add(std::string id, std::string type, std::optional<Keys> deps = std::nullopt) {
        const wf::FormulaDefinition* d = nullptr;
        if (deps) {
            defs.emplace_back();
            defs.back().dependencies = *deps;
            d = &defs.back();
        }
        texts.push_back(id);
        std::string_view i = texts.back();
        texts.push_back(type);
        list.push_back({i, i, texts.back(), d, std::nullopt});
        return *this;
    }
};

TEST(FormulaGraph, Dependents) {
    Props p;
    p.add("F1", "formula", Keys{"F2"}).add("T", "formula", Keys{}).add("F2", "formula", Keys{"T"});
    // A formula is part of its own result, and each formula comes after the ones it reads: F1 is
    // declared first but depends on F2, so it is last.
    EXPECT_EQ(wf::formula_dependents(p.list, "T"), (Keys{"T", "F2", "F1"}));
    // Both declaration orders must give F1 before F2, since F2 reads F1. N is a number and so is
    // not in its own result, and a formula without a definition still yields itself.
    for (bool f1_first : {true, false}) {
        Props q;
        if (f1_first) q.add("F1", "formula", Keys{"N"});
        q.add("F2", "formula", Keys{"F1"});
        if (!f1_first) q.add("F1", "formula", Keys{"N"});
        q.add("N", "number").add("Lonely", "formula", Keys{}).add("Unread", "text").add("Bare", "formula");
        EXPECT_EQ(wf::formula_dependents(q.list, "N"), (Keys{"F1", "F2"})) << f1_first;
        EXPECT_EQ(wf::formula_dependents(q.list, "Lonely"), (Keys{"Lonely"}));
        EXPECT_EQ(wf::formula_dependents(q.list, "Unread"), Keys{});
        EXPECT_EQ(wf::formula_dependents(q.list, "Bare"), (Keys{"Bare"}));
    }
    // a stored cycle ends
    Props c;
    c.add("X", "formula", Keys{"Y"}).add("Y", "formula", Keys{"X"});
    EXPECT_EQ(wf::formula_dependents(c.list, "X"), (Keys{"X", "Y"}));
}

TEST(FormulaGraph, DependencyKeys) {
    using K = wf::WorkspaceCellKey;
    Props p;
    p.add("F", "formula", Keys{"N", "G", "gone"}).add("G", "formula", Keys{"T"}).add("N", "number").add("T", "text");
    // G is a formula, so it is replaced by what it reads, T; "gone" names no property and is
    // dropped. The first part of the requested key carries over to the results.
    EXPECT_EQ(wf::formula_dependency_keys(p.list, std::vector<K>{{"f", "F"}}),
              (std::vector<K>{{"f", "N"}, {"f", "T"}}));
    // A cell that is not a formula reads nothing.
    EXPECT_EQ(wf::formula_dependency_keys(p.list, std::vector<K>{{"f", "N"}}), std::vector<K>{});
    // The three requests overlap, yet each key appears once, and the f keys come before the g keys
    // although g was asked for first.
    EXPECT_EQ(wf::formula_dependency_keys(p.list, std::vector<K>{{"g", "F"}, {"f", "G"}, {"f", "F"}}),
              (std::vector<K>{{"f", "N"}, {"f", "T"}, {"g", "N"}, {"g", "T"}}));
    // a stored cycle gives each formula's non-formula dependencies once
    Props c;
    c.add("X", "formula", Keys{"Y", "A"}).add("Y", "formula", Keys{"X", "B"}).add("A", "number").add("B", "date");
    EXPECT_EQ(wf::formula_dependency_keys(c.list, std::vector<K>{{"f", "X"}}),
              (std::vector<K>{{"f", "A"}, {"f", "B"}}));
    // formulas more than 64 levels below the requested cell are not walked
    Props deep;
    for (int i = 0; i < 70; ++i)
        deep.add("d" + std::to_string(i), "formula", Keys{"d" + std::to_string(i + 1), "v" + std::to_string(i)});
    deep.add("d70", "formula", Keys{});
    for (int i = 0; i < 70; ++i) deep.add("v" + std::to_string(i), "number");
    auto keys = wf::formula_dependency_keys(deep.list, std::vector<K>{{"f", "d0"}});
    // d0 to d63 are 64 formulas and contribute v0 to v63; d64 is the first one not walked, so v64
    // is absent.
    EXPECT_EQ(keys.size(), 64u);
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), K{"f", "v63"}) != keys.end());
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), K{"f", "v64"}) == keys.end());
}

}  // namespace
