#pragma once
// Fixture rows for the value tests (cells, relations, global slots, the legacy conversion), written with
// the sqlite3 tool, and the table runner: each case starts from its rows, commits one intent and
// compares the rows afterwards; a failed intent leaves the rows and the commit revision as they were.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "structured/helpers.hpp"

namespace bundles_test::values {

inline std::string q(const std::string& text) { return "'" + text + "'"; }
inline std::string id(int n) { return q(id_text(n)); }

inline std::string member(int n, const std::string& lifecycle = "active") {
    const std::string path = "f" + std::to_string(n);
    return "INSERT INTO members VALUES (" + id(n) + ", " + q(path) + ", " + q(path) + ", 'file', " + q(lifecycle) +
           ", 1, 1, NULL, NULL, NULL, NULL, NULL, 500, 500);";
}

inline std::string property(int n, const std::string& name, int order, const std::string& kind = "text") {
    return "INSERT INTO properties VALUES (" + id(n) + ", " + q(name) + ", " + q(name) + ", " + q(kind) +
           ", NULL, NULL, " + std::to_string(order) + ", 1, 500, 500);";
}

inline std::string option(int n, int prop, const std::string& label, const std::string& presentation = "NULL") {
    return "INSERT INTO property_options VALUES (" + id(n) + ", " + id(prop) + ", " + q(label) + ", " + presentation +
           ", 0, 1);";
}

// A scalar row: `where` is "property n" as id(n), or a global slot's text in quotes with prop "NULL".
inline std::string scalar(int m, const std::string& prop, const std::string& slot, const std::string& kind_and_values,
                          int revision) {
    return "INSERT INTO member_scalar_values (member_id, property_id, global_slot, value_kind, text_value, "
           "integer_value, "
           "real_value, boolean_value, unix_ms_value, unix_ms_end_value, include_time, value_revision) VALUES (" +
           id(m) + ", " + prop + ", " + slot + ", " + kind_and_values + ", " + std::to_string(revision) + ");";
}
inline std::string integer_cell(int m, int prop, int64_t v, int revision) {
    return scalar(m, id(prop), "NULL", "'integer', NULL, " + std::to_string(v) + ", NULL, NULL, NULL, NULL, NULL",
                  revision);
}
inline std::string global_integer(int m, const std::string& slot, int64_t v, int revision) {
    return scalar(m, "NULL", q(slot), "'integer', NULL, " + std::to_string(v) + ", NULL, NULL, NULL, NULL, NULL",
                  revision);
}

inline std::string option_value(int m, int prop, int opt) {
    return "INSERT INTO member_option_values VALUES (" + id(m) + ", " + id(prop) + ", NULL, " + id(opt) + ", NULL);";
}
inline std::string global_tag(int m, int tag) {
    return "INSERT INTO member_option_values VALUES (" + id(m) + ", NULL, 'tags', NULL, " + id(tag) + ");";
}
inline std::string capsule(int tag, const std::string& label, int revision = 1, int updated = 500) {
    return "INSERT INTO global_tag_capsules VALUES (" + id(tag) + ", " + id(0) + ", " + std::to_string(revision) +
           ", " + q(label) + ", NULL, NULL, " + std::to_string(updated) + ");";
}

// Scalar rows as "member|property or slot|kind|text|integer|real|boolean|ms|end|time|revision"
// (values quoted, so '' and NULL differ), then option rows as "member|property or slot|option or tag"
// in insertion order.
inline const char* kScalarRows =
    "SELECT substr(member_id, 1, 1), coalesce(substr(property_id, 1, 1), global_slot), value_kind, quote(text_value), "
    "quote(integer_value), quote(real_value), quote(boolean_value), quote(unix_ms_value), quote(unix_ms_end_value), "
    "quote(include_time), value_revision FROM member_scalar_values ORDER BY 1, 2;";
inline const char* kOptionRows =
    "SELECT substr(member_id, 1, 1), coalesce(substr(property_id, 1, 1), global_slot), "
    "coalesce(substr(option_id, 1, 1), substr(tag_id, 1, 1)) FROM member_option_values ORDER BY rowid;";
inline const char* kCapsuleRows =
    "SELECT substr(tag_id, 1, 1), substr(origin_profile_id, 1, 1), definition_revision, label, coalesce(icon, '-'), "
    "coalesce(color_json, '-'), updated_at_unix_ms FROM global_tag_capsules ORDER BY tag_id;";

struct Case {
    std::string name;
    std::string setup;
    StructuredDomainIntent intent;
    std::string error;       // empty: the commit succeeds; otherwise the start of its message
    std::string rows;        // the rows of the first query afterwards (on failure: unchanged)
    std::string extra = {};  // the rows of the second query afterwards
};

// Runs each case on a fresh bundle (time 2000): on success the revision is 1:2000, on failure 0:1000
// with every row as before.
inline void run(const std::vector<Case>& cases, const std::string& rows_sql, const std::string& extra_sql) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle b;
        if (!c.setup.empty()) b.q(c.setup);
        const std::string before = b.q(rows_sql + extra_sql);
        const std::string e = error_of([&] { b.commit(c.intent); });
        if (c.error.empty()) {
            EXPECT_EQ(e, "<no error>");
            EXPECT_EQ(b.revision(), "1:2000");
        } else {
            EXPECT_EQ(e.substr(0, c.error.size()), c.error) << e;
            EXPECT_EQ(b.revision(), "0:1000");
            EXPECT_EQ(b.q(rows_sql + extra_sql), before);
        }
        EXPECT_EQ(b.q(rows_sql), c.rows);
        EXPECT_EQ(b.q(extra_sql), c.extra);
    }
}

}  // namespace bundles_test::values
