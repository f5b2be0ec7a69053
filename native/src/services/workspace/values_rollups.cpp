// Rollup evaluation: one source cell per related member, then the calculation over them.
#include "services/workspace/values_rollups.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <string_view>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/cells.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/relations.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/global_slots.hpp"

namespace korvel::services::workspace::values {

namespace st = folder_store::structured;
using types::PropertyDef;
using types::PropertyOption;
using types::PropertyType;
using types::PropertyValue;

namespace {

// What one related member contributes.
struct SourceCell {
    // The number and date feed sum, average, min, max, earliest and latest. They are copied
    // whatever the source type is, so an option or relation cell can carry them as well.
    std::optional<double> number;
    std::optional<int64_t> date;
    // The display form of the cell, one entry per label, name or scalar. The unique and show
    // calculations read only this and the options.
    std::vector<std::string> texts;
    std::vector<PropertyOption> options;
    // Options need no test of their own: each one is added together with its text, so a cell with
    // options has texts too.
    bool non_empty() const { return number || date || !texts.empty(); }
};

// Any failure while a source cell is built makes the whole value unavailable.
struct Unavailable {};

// Differs from a default PropertyValue, which stands for a calculation that ran and has nothing to
// show.
PropertyValue unavailable() {
    PropertyValue v;
    v.rollup_unavailable = true;
    return v;
}

PropertyValue number(double n) {
    PropertyValue v;
    v.value_number = n;
    return v;
}

// Plain decimal notation, the shortest that reads back as the same number ("3", "2.5", "0.001").
std::string decimal_text(double n) {
    // Fixed notation has no exponent, so the largest double takes 309 digits and the tiniest ones
    // well over 300 characters. All of them fit in 400; a smaller buffer would send extreme values
    // to the fallback, which rounds to six decimals.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed);
    if (r.ec != std::errc{}) return std::to_string(n);
    return std::string(buf, r.ptr);
}

bool is_option_type(PropertyType t) {
    return t == PropertyType::Select || t == PropertyType::MultiSelect || t == PropertyType::Tags ||
           t == PropertyType::Status;
}

// Flattens a property value into what the calculations read. The source type decides where the
// texts come from: relation file names, option labels, or the scalar fields themselves.
SourceCell source_cell_of(const PropertyValue& value, const PropertyDef& source) {
    SourceCell cell;
    cell.number = value.value_number;
    cell.date = value.value_date;
    if (source.type == PropertyType::Relation) {
        for (const auto& r : value.relations) cell.texts.push_back(r.filename);
    } else if (is_option_type(source.type)) {
        // The chosen ids may come from the option list, the text field or both, and the set merges
        // them. The loop below walks the configuration, so labels follow configured order and not
        // the order of selection: with options a, b, c and a selection of c, a, the texts are
        // those of a, then c. An id that the configuration lacks adds nothing, and without a
        // configuration the cell has no texts.
        std::set<std::string, std::less<>> selected(value.selected_options.begin(), value.selected_options.end());
        if (value.value_text) selected.insert(*value.value_text);
        if (source.config)
            for (const auto& o : source.config->options)
                if (selected.count(o.id)) {
                    cell.options.push_back(o);
                    cell.texts.push_back(o.value);
                }
    } else {
        // Each field that is present adds its own text, so a value with a number and a date gives
        // two. An empty string adds none and so does not make the cell non-empty.
        if (value.value_text && !value.value_text->empty()) cell.texts.push_back(*value.value_text);
        if (value.value_number) cell.texts.push_back(decimal_text(*value.value_number));
        if (value.value_date) cell.texts.push_back(std::to_string(*value.value_date));
        // A stored false becomes "No" and therefore counts as a value; only an absent boolean
        // leaves the cell empty.
        if (value.value_boolean) cell.texts.push_back(*value.value_boolean ? "Yes" : "No");
    }
    return cell;
}

// Precondition: `source` may be null only when `source_id` is "name", because that case returns
// before the pointer is read.
SourceCell read_source_cell(SQLite::Database& db, const types::RelationTarget& target, const std::string& source_id,
                            const PropertyDef* source) {
    st::Uuid member_id;
    try {
        member_id = st::Uuid::parse("member", target.file_id);
    } catch (const std::exception&) {
        throw Unavailable{};
    }
    const auto member = folder_store::get_structured_member_on(db, member_id);
    if (!member || member->lifecycle != st::MemberLifecycle::Active) throw Unavailable{};
    // The name comes from the member row itself, so no property cell is read for it.
    if (source_id == "name") {
        SourceCell cell;
        cell.texts.push_back(member->basename);
        return cell;
    }
    PropertyValue value;
    if (const auto slot = global_slots::slot_from_property_id(source_id)) {
        // A slot without a stored value keeps the default value and gives an empty cell. That is
        // different from Unavailable: the member still takes part and is counted by "count-empty".
        if (auto v = global_slots::read_global_slot_value(db, member_id, *slot)) value = std::move(*v);
    } else {
        st::Uuid property_id;
        try {
            property_id = st::Uuid::parse("property", source_id);
        } catch (const std::exception&) {
            throw Unavailable{};
        }
        // The scalar part and the relation edges of a cell are read separately and joined into one
        // value.
        const auto stored = folder_store::get_structured_cell_value_on(db, member_id, property_id);
        const auto edges = folder_store::list_structured_relations_for_cell_on(db, member_id, property_id);
        value = folder_domain::property_value_from_cell(stored, edges);
    }
    return source_cell_of(value, *source);
}

// The caller answers an empty relation itself, so there is at least one cell here, though possibly
// none with a number or date.
PropertyValue aggregate(const std::string& calculation, const std::vector<SourceCell>& cells) {
    auto numbers = [&] {
        std::vector<double> out;
        for (const auto& c : cells)
            if (c.number) out.push_back(*c.number);
        return out;
    };
    auto dates = [&] {
        std::vector<int64_t> out;
        for (const auto& c : cells)
            if (c.date) out.push_back(*c.date);
        return out;
    };
    auto non_empty = [&] {
        return static_cast<double>(
            std::count_if(cells.begin(), cells.end(), [](const SourceCell& c) { return c.non_empty(); }));
    };
    PropertyValue v;
    if (calculation == "count-values" || calculation == "count-not-empty") return number(non_empty());
    if (calculation == "count-empty") return number(static_cast<double>(cells.size()) - non_empty());
    // Counts distinct texts over all cells, not distinct members: cells with {A, B} and {B} give
    // 2, and a cell without texts adds nothing.
    if (calculation == "count-unique") {
        std::set<std::string, std::less<>> distinct;
        for (const auto& c : cells) distinct.insert(c.texts.begin(), c.texts.end());
        return number(static_cast<double>(distinct.size()));
    }
    // Without any numbers the sum is 0, while average, min and max below give an empty value.
    if (calculation == "sum") {
        double sum = 0;
        for (double n : numbers()) sum += n;
        return number(sum);
    }
    if (calculation == "average" || calculation == "min" || calculation == "max") {
        const auto ns = numbers();
        // Must come before the rest: min_element and max_element would return an end iterator that
        // cannot be dereferenced, and the average would divide by zero.
        if (ns.empty()) return v;
        if (calculation == "min") return number(*std::min_element(ns.begin(), ns.end()));
        if (calculation == "max") return number(*std::max_element(ns.begin(), ns.end()));
        double sum = 0;
        for (double n : ns) sum += n;
        // Divides by the cells that have a number, not by all related members: 2, empty and 4 give
        // 3, not 2.
        return number(sum / static_cast<double>(ns.size()));
    }
    if (calculation == "earliest" || calculation == "latest") {
        const auto ds = dates();
        if (!ds.empty())
            v.value_date = calculation == "earliest" ? *std::min_element(ds.begin(), ds.end())
                                                     : *std::max_element(ds.begin(), ds.end());
        return v;
    }
    if (calculation == "show-unique-values") {
        // The sets only detect repeats; the output keeps the order of first appearance. Texts are
        // compared by label and options by id, so two options with different ids and the same
        // label give one text but two options.
        std::set<std::string, std::less<>> texts, option_ids;
        for (const auto& c : cells) {
            for (const auto& t : c.texts)
                if (texts.insert(t).second) v.rollup_values.push_back(t);
            for (const auto& o : c.options)
                if (option_ids.insert(o.id).second) v.rollup_options.push_back(o);
        }
        return v;
    }
    // "show-values", and any name this build does not know.
    for (const auto& c : cells) {
        // Keeps repeats and the order of the related members, with each cell's own order inside
        // that.
        v.rollup_values.insert(v.rollup_values.end(), c.texts.begin(), c.texts.end());
        v.rollup_options.insert(v.rollup_options.end(), c.options.begin(), c.options.end());
    }
    return v;
}

}  // namespace

PropertyValue evaluate_rollup_with_conn(const std::optional<types::PropertyConfig>& rollup,
                                        const std::vector<types::RelationTarget>& related, SQLite::Database* db,
                                        const std::vector<PropertyDef>* target_properties) {
    if (!rollup) return unavailable();
    const std::string calculation = rollup->rollup_calculation.value_or("show-values");
    // Tested before the connection and the source property, because the count needs only the
    // targets, even ones that could not be read.
    if (calculation == "count-related") return number(static_cast<double>(related.size()));
    if (related.empty()) {
        // The views point at string literals, which live as long as the static set does.
        static const std::set<std::string_view> zero = {"sum", "count-values", "count-unique", "count-empty",
                                                        "count-not-empty"};
        return zero.count(calculation) ? number(0) : PropertyValue{};
    }
    const std::string source_id = rollup->rollup_source_property_id.value_or("name");
    if (!db) return unavailable();
    const PropertyDef* source = nullptr;
    // Any source other than the name, a global slot included, must be listed in the target's
    // properties. The pointer refers into that vector and is used only during this call.
    if (source_id != "name") {
        if (target_properties)
            for (const auto& p : *target_properties)
                if (p.id == source_id) source = &p;
        // Only stored cells are read below, so a computed source is turned away here, which also
        // keeps one rollup from leading into another.
        if (!source || source->type == PropertyType::Rollup || source->type == PropertyType::Formula)
            return unavailable();
    }
    std::vector<SourceCell> cells;
    cells.reserve(related.size());
    try {
        // The first failing member ends the loop and drops the cells gathered so far, so a total
        // over only some of the members is never shown.
        for (const auto& target : related) cells.push_back(read_source_cell(*db, target, source_id, source));
    } catch (const Unavailable&) {
        return unavailable();
    } catch (const std::exception&) {
        return unavailable();  // a store error: its text is not shown in a cell
    }
    return aggregate(calculation, cells);
}

}  // namespace korvel::services::workspace::values
