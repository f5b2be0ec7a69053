/*
 * Reads and writes the tags, rating and calendar values of a bundle's members, and translates
 * between the short slot ids and the fixed ids they are stored under. A single cell is read by
 * scanning the rows; the index scans once per kind and then answers from memory. A write first
 * becomes an intent, built without touching the bundle, and is then committed on the caller's
 * connection. Tag definitions come from the profile store, and each assigned tag carries a copy of
 * its definition into the intent. Failures are thrown.
 */
#include "services/workspace/global_slots.hpp"

#include <cmath>
#include <set>

#include <SQLiteCpp/Statement.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/global_slots.hpp"
#include "services/workspace/folder_domain.hpp"

namespace korvel::services::workspace::global_slots {

namespace fs = std::filesystem;
namespace st = folder_store::structured;
using st::Uuid;
using types::PropertyConfig;
using types::PropertyType;

namespace {

std::string_view fixed_id(GlobalSlot slot) {
    switch (slot) {
        case GlobalSlot::Tags:
            return st::kTagsPropertyId;
        case GlobalSlot::Rating:
            return st::kRatingPropertyId;
        case GlobalSlot::Calendar:
            return st::kCalendarPropertyId;
    }
    // Reached only by a value outside the three enumerators; the function must return on this path
    // too.
    return st::kTagsPropertyId;
}

// The stored kind decides which column is read, and an unknown kind gives an empty value. Integers
// become doubles, so beyond 2^53 they may round: 9007199254740993 reads as 9007199254740992.
PropertyValue value_from_scalar(const st::GlobalScalarValueRecord& r) {
    PropertyValue v;
    if (r.value_kind == "text") {
        v.value_text = r.text_value;
    } else if (r.value_kind == "integer") {
        if (r.integer_value) v.value_number = static_cast<double>(*r.integer_value);
    } else if (r.value_kind == "real") {
        v.value_number = r.real_value;
    } else if (r.value_kind == "boolean") {
        v.value_boolean = r.boolean_value;
    } else if (r.value_kind == "unix-ms" || r.value_kind == "unix-ms-range") {
        v.value_date = r.unix_ms_value;
        v.value_date_end = r.unix_ms_end_value;
        v.value_date_include_time = r.include_time;
    }
    return v;
}

// A slot's scalar: number, then date, then text, then boolean (the first one present).
std::optional<st::ScalarWrite> slot_scalar(const PropertyValue& v) {
    if (v.value_number) {
        const double n = *v.value_number;
        // Without this test NaN and the infinities would fall through the whole-number check and
        // be written as reals.
        if (!std::isfinite(n)) throw Error("scalar number must be finite");
        constexpr double kTwo63 = 9223372036854775808.0;
        // Whole numbers within ±2^63 are stored as integers, the rest as reals: 4.0 becomes
        // integer 4, while 4.5 and 1e19 stay real.
        if (std::trunc(n) == n && std::fabs(n) <= kTwo63) {
            // The bound 2^63 is one more than an int64 can hold, so it is clamped to INT64_MAX;
            // casting it would be undefined. -2^63 fits exactly.
            const int64_t i = n >= kTwo63 ? INT64_MAX : static_cast<int64_t>(n);
            return st::ScalarWrite{st::ScalarWrite::Integer{i}};
        }
        return st::ScalarWrite{st::ScalarWrite::Real{n}};
    }
    if (v.value_date) {
        // An end equal to the start is accepted.
        if (v.value_date_end && *v.value_date_end < *v.value_date)
            throw Error("scalar date range ends before it starts");
        return st::ScalarWrite{
            st::ScalarWrite::Date{*v.value_date, v.value_date_end, v.value_date_include_time.value_or(false)}};
    }
    if (v.value_text) return st::ScalarWrite{st::ScalarWrite::Text{*v.value_text}};
    if (v.value_boolean) return st::ScalarWrite{st::ScalarWrite::Boolean{*v.value_boolean}};
    return std::nullopt;
}

// Only A to Z are folded, independent of the locale: "Work" equals "WORK", but "É" and "é" differ
// because their bytes must match exactly.
bool ascii_case_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

}  // namespace

Uuid parse_id(std::string_view what, std::string_view text) {
    try {
        // The label "UUID" is passed so that the store's message starts with a known prefix, which
        // is cut off below and replaced by the caller's own wording.
        return Uuid::parse("UUID", text);
    } catch (const st::StructuredFolderStoreError& e) {
        std::string_view reason = e.what();
        constexpr std::string_view prefix = "malformed UUID: ";
        if (reason.starts_with(prefix)) reason.remove_prefix(prefix.size());
        throw Error(fmt::format("{} {}: {}", what, excerpt(text), reason));
    }
}

std::vector<PropertyDef> synthetic_global_properties_with_options(std::vector<PropertyOption> tag_options) {
    // The ids are the short names that `slot_from_property_id` recognises, not the stored UUIDs.
    // Only the tags property gets a configuration, as it alone has options.
    std::vector<PropertyDef> out(3);
    out[0].id = out[0].name = "tags";
    out[0].display_name = "Tags";
    out[0].type = PropertyType::Tags;
    out[0].sort_order = 0;
    out[0].config = PropertyConfig{};
    out[0].config->options = std::move(tag_options);
    out[1].id = out[1].name = "rating";
    out[1].display_name = "Rating";
    out[1].type = PropertyType::Rating;
    out[1].sort_order = 1;
    out[2].id = out[2].name = "calendar";
    out[2].display_name = "Calendar";
    out[2].type = PropertyType::Calendar;
    out[2].sort_order = 2;
    return out;
}

std::vector<PropertyDef> synthetic_global_properties(folder_store::FolderStoreState& store) {
    std::vector<PropertyOption> options;
    int32_t position = 0;
    for (auto& tag : store.list_global_tags(false)) {
        PropertyOption o;
        o.id = tag.tag_id;
        o.value = tag.label;
        o.icon = tag.icon;
        if (tag.color_json) {
            try {
                o.color = types::OptionColor::from_text(*tag.color_json);
            } catch (const std::exception&) {
                // A colour the reader does not know is shown as none.
            }
        }
        // The position counts the tags in the order the store lists them, from 0.
        o.sort_order = position++;
        options.push_back(std::move(o));
    }
    return synthetic_global_properties_with_options(std::move(options));
}

// The match is exact: "Tags" gives nothing, and neither does the fixed UUID of a slot.
std::optional<GlobalSlot> slot_from_property_id(std::string_view property_id) {
    if (property_id == "tags") return GlobalSlot::Tags;
    if (property_id == "rating") return GlobalSlot::Rating;
    if (property_id == "calendar") return GlobalSlot::Calendar;
    return std::nullopt;
}

// A short slot name becomes its fixed id; any other text must itself be a UUID, or the call
// throws.
Uuid resolve_stored_property_id(std::string_view property_id) {
    if (auto slot = slot_from_property_id(property_id)) return Uuid::parse("property ID", fixed_id(*slot));
    return parse_id("Invalid property ID", property_id);
}

// Each call lists the rows of the whole bundle to find one member, so `GlobalSlotValueIndex` suits
// reading many cells. A member without tags gives nothing rather than an empty value.
std::optional<PropertyValue> read_global_slot_value(SQLite::Database& db, const Uuid& member, GlobalSlot slot) {
    if (slot == GlobalSlot::Tags) {
        PropertyValue v;
        for (const auto& row : folder_store::list_structured_global_tag_assignments_on(db))
            if (row.member_id == member) v.selected_options.push_back(row.tag_id.str());
        if (v.selected_options.empty()) return std::nullopt;
        return v;
    }
    for (const auto& row : folder_store::list_structured_global_scalars_on(db))
        if (row.member_id == member && row.global_slot == slot) return value_from_scalar(row);
    return std::nullopt;
}

// Tags and scalars are loaded separately, each on its first request. Rows written after that are
// not seen, so an index should not be kept across writes.
std::optional<PropertyValue> GlobalSlotValueIndex::value(const Uuid& member, GlobalSlot slot) {
    if (slot == GlobalSlot::Tags) {
        if (!tags_) {
            tags_.emplace();
            for (const auto& row : folder_store::list_structured_global_tag_assignments_on(db_))
                (*tags_)[row.member_id].push_back(row.tag_id.str());
        }
        // `find` keeps a question about a member without tags from adding an empty entry to the
        // map.
        auto it = tags_->find(member);
        if (it == tags_->end() || it->second.empty()) return std::nullopt;
        PropertyValue v;
        v.selected_options = it->second;
        return v;
    }
    if (!scalars_) {
        scalars_.emplace();
        // The first row of a (member, slot) pair wins, as in the one-cell read.
        for (const auto& row : folder_store::list_structured_global_scalars_on(db_))
            scalars_->try_emplace({row.member_id, row.global_slot}, value_from_scalar(row));
    }
    auto it = scalars_->find({member, slot});
    if (it == scalars_->end()) return std::nullopt;
    return it->second;
}

void write_global_slot_value(folder_store::FolderStoreState& store, SQLite::Database& db, const Uuid& member,
                             GlobalSlot slot, const PropertyValue& value, bool clear) {
    // The intent is complete before the commit starts, so a refused value or unknown tag leaves
    // the bundle unchanged.
    folder_domain::commit_on_connection(db, global_slot_write_intent(store, member, slot, value, clear));
}

st::StructuredDomainIntent global_slot_write_intent(folder_store::FolderStoreState& store, const Uuid& member,
                                                    GlobalSlot slot, const PropertyValue& value, bool clear) {
    if (slot == GlobalSlot::Tags) {
        // The profile id is read first so that a broken profile store refuses the write as a whole.
        const auto profile = store.profile_state();
        (void)profile;
        st::SetGlobalTags intent;
        intent.member_id = member;
        if (!clear) {
            const auto tags = store.list_global_tags(true);
            std::set<Uuid> seen;
            for (const auto& text : value.selected_options) {
                const Uuid id = parse_id("Invalid global tag ID", text);
                // Repeated tags are dropped by parsed id, keeping the first position: a, b, a
                // becomes a, b.
                if (!seen.insert(id).second) continue;
                auto tag = std::find_if(tags.begin(), tags.end(), [&](const auto& t) { return t.tag_id == id.str(); });
                // One unknown tag refuses the whole write; the known ones are not assigned without
                // it.
                if (tag == tags.end()) throw Error(fmt::format("Unknown global tag ID {}", id.str()));
                st::TagCapsuleWrite capsule;
                capsule.tag_id = id;
                capsule.origin_profile_id = Uuid::parse("origin profile ID", tag->origin_profile_id);
                capsule.definition_revision = tag->definition_revision;
                capsule.label = tag->label;
                capsule.icon = tag->icon;
                capsule.color_json = tag->color_json;
                // The id and its capsule are added together, so the same index in both lists means
                // the same tag.
                intent.tag_ids.push_back(id);
                intent.capsules.push_back(std::move(capsule));
            }
        }
        return intent;
    }
    st::SetGlobalScalar intent;
    intent.member_id = member;
    intent.slot = slot;
    if (!clear) intent.scalar = slot_scalar(value);
    // Clearing follows from the missing scalar, not from the argument alone: a value with no
    // number, date, text or boolean also clears the slot.
    intent.clear = !intent.scalar;
    return intent;
}

std::string ensure_profile_tag_id(folder_store::FolderStoreState& store, std::string_view label) {
    // The first listed tag whose label matches apart from ASCII case is reused with its stored
    // spelling: asking for "work" returns the id of "Work". A new tag is created only when none
    // matches.
    for (const auto& tag : store.list_global_tags(false))
        if (ascii_case_equal(tag.label, label)) return tag.tag_id;
    const auto profile = store.profile_state();
    folder_store::profile_globals::GlobalTagWrite write;
    write.tag_id = Uuid::random().str();
    write.label = std::string(label);
    write.color_json = R"({"kind":"theme","token":"gray"})";
    write.origin_profile_id = profile.profile_id;
    // The id is taken from the record the store returns, not from the one generated above.
    return store.upsert_global_tag(write, st::current_unix_ms()).tag_id;
}

}  // namespace korvel::services::workspace::global_slots
