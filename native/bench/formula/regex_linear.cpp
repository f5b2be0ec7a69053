// Formula patterns over growing texts: every call of test(), match() and replaceAll() takes time
// linear in the text, also for the patterns that make backtracking engines take exponential time;
// patterns whose successive matches would take time growing with the square of the text (or a
// large program on a long text) end with the step-limit error in bounded time.
// Prints one row per text length with the time per call and per byte; run by hand
// (make bench-formula-regex).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "services/workspace_formula/evaluator.hpp"

namespace wf = korvel::services::workspace_formula;

namespace {

wf::FormulaAstNode literal_text(std::string id, std::string s) {
    wf::FormulaAstNode n;
    n.kind = wf::FormulaAstKind::Literal;
    n.id = std::move(id);
    n.value = std::move(s);
    return n;
}

// function(prop('t'), pattern[, replacement]) as a definition.
wf::FormulaDefinition call(const std::string& function, const std::string& pattern, const char* replacement) {
    wf::FormulaDefinition d;
    d.ast.kind = wf::FormulaAstKind::Call;
    d.ast.id = "root";
    d.ast.name = function;
    wf::FormulaAstNode text;
    text.kind = wf::FormulaAstKind::Property;
    text.id = "text";
    text.property_id = text.property_name = "t";
    d.ast.children.push_back(std::move(text));
    d.ast.children.push_back(literal_text("pattern", pattern));
    if (replacement) d.ast.children.push_back(literal_text("replacement", replacement));
    d.dependencies = {"t"};
    return d;
}

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Case {
    const char* label;
    std::string function, pattern;
    const char* replacement;
    char fill;  // the text is `fill` repeated, then "!"
};

}  // namespace

int main() {
    const std::vector<Case> cases = {
        {"test (a+)+$", "test", "(a+)+$", nullptr, 'a'},
        {"test (a|aa)*b", "test", "(a|aa)*b", nullptr, 'a'},
        {"test (x+x+)+y", "test", "(x+x+)+y", nullptr, 'x'},
        {"test (\\w*)*\\d$", "test", "(\\w*)*\\d$", nullptr, 'a'},
        {"test (?i)(.*a){12}z", "test", "(?i)(.*a){12}z", nullptr, 'a'},
        {"match (a*)*!", "match", "(a*)*!", nullptr, 'a'},
        {"match \\b\\w+\\b", "match", "\\b\\w+\\b", nullptr, 'a'},
        {"replaceAll (a+)+b -> $1", "replaceAll", "(a+)+b", "$1", 'a'},
        // The automaton reads to the end of the text from every position: bounded by the step
        // budget, so the time per call stops growing once the budget runs out.
        {"replaceAll (?:a*c)? -> ''", "replaceAll", "(?:a*c)?", "", 'a'},
        {"match a*c|a", "match", "a*c|a", nullptr, 'a'},
        {"test a{1000}x16", "test", repeated("a{1000}", 16), nullptr, 'a'},
    };
    std::printf("%-26s %9s %12s %12s\n", "pattern", "bytes", "ms/call", "ns/byte");
    for (const auto& c : cases) {
        wf::FormulaDefinition d = call(c.function, c.pattern, c.replacement);
        for (size_t bytes = 1024; bytes <= 131072; bytes *= 2) {
            wf::FormulaInputs inputs;
            inputs["t"] = wf::FormulaValue::of_text(std::string(bytes - 1, c.fill) + "!");
            int rounds = 0;
            auto start = std::chrono::steady_clock::now();
            std::chrono::duration<double> spent{};
            wf::FormulaEvaluationResult r;
            do {
                wf::EvaluationMemoryBudget budget;
                r = wf::evaluate_formula_with_context(d, inputs, {0}, budget);
                ++rounds;
                spent = std::chrono::steady_clock::now() - start;
            } while (spent.count() < 0.2 && rounds < 1000);
            double ms = spent.count() * 1000 / rounds;
            std::printf("%-26s %9zu %12.3f %12.2f%s\n", c.label, bytes, ms, ms * 1e6 / double(bytes),
                        r.status == wf::FormulaResultStatus::Error ? ("  (" + r.code + ")").c_str() : "");
        }
    }
    return 0;
}
