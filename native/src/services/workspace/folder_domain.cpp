/*
 * Converts between the folder store's records and the workspace's property and member types, and
 * passes changes on to the store's commit functions. Each commit path refuses a read-only
 * connection, and those given a descriptor test its writable flag first. Reading is lenient about
 * option presentation and about relations inside a cell, which are dropped when they do not
 * decode, but a property definition that does not decode is an error. Options live in rows of
 * their own, so they are stripped from a definition on writing and filled in from the rows on
 * reading.
 */
#include "services/workspace/folder_domain.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "folder_store/registered_roots.hpp"
#include "folder_store/bundle_queries.hpp"
#include "utils/decode.hpp"
#include "utils/path_components.hpp"
#include "services/workspace/db.hpp"

namespace korvel::services::workspace::folder_domain {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kReadOnly = "Workspace Folder is read-only until it is added as a workspace";

// Caps the value instead of letting the cast wrap: 3000000000 becomes 2147483647 and not a
// negative order.
int32_t clamp_order(uint64_t order) {
    return order > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                              : static_cast<int32_t>(order);
}

st::StructuredDomainCommit commit_at(SQLite::Database& db, const fs::path& bundle_root,
                                     st::StructuredDomainIntent intent) {
    // SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name; only 1
    // is refused here. The test comes before the intent is moved from.
    if (sqlite3_db_readonly(db.getHandle(), "main") == 1) throw Error(std::string(kReadOnly));
    return folder_store::commit_structured_domain_on(db, bundle_root, std::move(intent), lifecycle::now_unix_ms());
}

std::optional<uint64_t> mtime_ms(const struct stat& sb) {
    // A time before 1970 gives no value, since the unsigned cast below would turn it into a huge
    // one. Nanoseconds are cut down to whole milliseconds: 5 s and 250999999 ns give 5250.
    if (sb.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<uint64_t>(sb.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(sb.st_mtim.tv_nsec) / 1000000;
}

}  // namespace

// For callers that have a connection but no descriptor: the bundle root is taken from the file
// behind the main database. "/w/.korvel/metadata.db" gives "/w/.korvel".
st::StructuredDomainCommit commit_on_connection(SQLite::Database& db, st::StructuredDomainIntent intent) {
    std::string file;
    try {
        SQLite::Statement q(db, "PRAGMA database_list");
        if (!q.executeStep()) throw std::runtime_error("no main database listed");
        // The first row is the main database and column 2 its file name, which is empty for an
        // in-memory database; the check after this block refuses that case.
        file = q.getColumn(2).getString();
    } catch (const std::exception& e) {
        throw Error::format("Failed to resolve Structured Folder bundle: {}", e.what());
    }
    const fs::path parent = fs::path(file).parent_path();
    if (file.empty() || parent.empty()) throw Error("Structured Folder database has no bundle root");
    return commit_at(db, parent, std::move(intent));
}

st::StructuredDomainCommit commit_on(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                     st::StructuredDomainIntent intent) {
    if (!descriptor.writable) throw Error(std::string(kReadOnly));
    return commit_at(db, descriptor.storage_root, std::move(intent));
}

std::string map_store_err(const std::exception& error) { return error.what(); }

// Built from the device and inode numbers, so it survives a rename within one filesystem. lstat
// makes it the identity of a link itself, not of its target. Nothing is returned when the path
// cannot be examined.
std::optional<std::string> platform_identity(const fs::path& path) {
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) != 0) return std::nullopt;
    return fmt::format("unix:{}:{}", static_cast<uint64_t>(sb.st_dev), static_cast<uint64_t>(sb.st_ino));
}

// Makes both read-only checks itself because it does not go through commit_at. One timestamp, read
// once, covers the whole batch.
std::vector<st::StructuredDomainCommit> commit_batch_on(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                        std::vector<st::StructuredDomainIntent> intents) {
    if (!descriptor.writable) throw Error(std::string(kReadOnly));
    if (sqlite3_db_readonly(db.getHandle(), "main") == 1) throw Error(std::string(kReadOnly));
    return folder_store::commit_structured_domain_batch_on(db, std::move(intents), lifecycle::now_unix_ms());
}

st::Uuid ensure_member_on(SQLite::Database& db, const WorkspaceDescriptor& descriptor, const fs::path& path,
                          const std::string& basename) {
    const auto commit = commit_on(db, descriptor, member_upsert_for(descriptor, path, basename));
    // Callers need the id, so a commit that succeeds without giving one is treated as an error.
    if (!commit.member_id) throw Error("Ensure member commit returned no member ID");
    return *commit.member_id;
}

st::UpsertMember member_upsert_for(const WorkspaceDescriptor& descriptor, const fs::path& path,
                                   const std::string& basename) {
    // The path has to lie under the descriptor's root, as the store is given only the relative
    // part.
    const auto relative = db::member_relative_path(descriptor.root_path, path);
    if (!relative) throw Error("File is outside the resolved Workspace root");
    st::UpsertMember up;
    up.relative_path = *relative;
    up.basename = basename;
    struct stat sb {};
    // stat follows links, so size and time are those of a link's target, while platform_identity
    // below describes the link. If stat fails, both fields are left untouched and the upsert is
    // still returned.
    if (::stat(path.c_str(), &sb) == 0) {
        up.observed_size = static_cast<uint64_t>(sb.st_size);
        up.observed_mtime_unix_ms = mtime_ms(sb);
    }
    up.member_kind = indexing::effective_is_dir(path) ? st::MemberKind::Directory : st::MemberKind::File;
    up.platform_identity = platform_identity(path);
    return up;
}

types::PropertyOption option_from_record(const st::OptionRecord& record) {
    types::PropertyOption o;
    o.id = record.option_id.str();
    o.value = record.label;
    o.sort_order = clamp_order(record.display_order);
    if (record.presentation_json) {
        // Read leniently: a document that does not read as a whole gives neither colour nor icon.
        try {
            // Colour and icon are decoded into locals and assigned only after both have succeeded.
            // With a valid colour and an icon of 5, the icon throws and the option keeps neither.
            // A null or absent key is no failure and just leaves its field empty.
            const json doc = decode::parse(*record.presentation_json);
            if (doc.is_object()) {
                std::optional<types::OptionColor> color;
                std::optional<std::string> icon;
                if (auto c = doc.find("color"); c != doc.end() && !c->is_null())
                    color = decode::from_json<types::OptionColor>(*c);
                if (auto i = doc.find("icon"); i != doc.end() && !i->is_null()) icon = i->get<std::string>();
                o.color = std::move(color);
                o.icon = std::move(icon);
            }
        } catch (const std::exception&) {}
    }
    return o;
}

types::PropertyDef property_def_from_record(SQLite::Database& db, const st::PropertyRecord& record) {
    types::PropertyConfig config;
    if (record.definition_json) {
        try {
            config = types::PropertyConfig::from_text(*record.definition_json);
        } catch (const std::exception& e) {
            throw Error::format("Failed to decode config for property {}: {}", record.property_id.str(), e.what());
        }
    }
    // Options written inside the definition text are discarded; the store's option rows are the
    // only source.
    config.options.clear();
    for (const auto& row : folder_store::list_structured_property_options_on(db, record.property_id))
        config.options.push_back(option_from_record(row));
    types::PropertyDef d;
    d.id = record.property_id.str();
    d.name = record.name;
    d.display_name = record.display_name;
    // The store's number is cast without translation, so the two sets of kinds must agree value by
    // value.
    d.type = static_cast<types::PropertyType>(record.property_kind.value());
    d.icon = record.icon;
    d.sort_order = clamp_order(record.display_order);
    // Compared after the options are in, so one option is enough to keep the config. A property
    // with neither settings nor options gets none.
    if (config != types::PropertyConfig{}) d.config = std::move(config);
    return d;
}

std::optional<std::string> option_presentation_json(const std::optional<types::OptionColor>& color,
                                                    const std::optional<std::string>& icon) {
    // With nothing to present the result is no document at all, not an empty object. Should dump
    // throw on an icon that is not valid UTF-8, the colour is dropped along with it.
    if (!color && !icon) return std::nullopt;
    try {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        if (color) j["color"] = types::to_ordered(*color);
        if (icon) j["icon"] = *icon;
        return j.dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The option must already carry an id that parses as a UUID; none is made up here. The error
// quotes only an excerpt of the id.
st::NewOption new_option(const types::PropertyOption& option) {
    st::NewOption n;
    try {
        n.option_id = st::Uuid::parse("property option ID", option.id);
    } catch (const std::exception& e) {
        throw Error::format("Invalid property option ID {}: {}", excerpt(option.id), e.what());
    }
    n.label = option.value;
    n.presentation_json = option_presentation_json(option.color, option.icon);
    return n;
}

// Counterpart of property_def_from_record: options are removed from a copy before comparing, so a
// config holding nothing but options yields no definition. The caller's config is left unchanged.
std::optional<std::string> definition_json_from_config(const types::PropertyConfig& config) {
    types::PropertyConfig copy = config;
    copy.options.clear();
    if (copy == types::PropertyConfig{}) return std::nullopt;
    try {
        return types::to_text(copy);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Compares components without touching the filesystem. For root "/w", "/w/a" is inside, while "/w"
// itself and "/wx/a" are not. A "." or ".." in either path refuses it, as such a component could
// make the text differ from the real place.
bool path_lexically_inside(const std::string& root, const std::string& path) {
    if (root.empty() || path.empty() || root.front() != '/' || path.front() != '/') return false;
    const auto r = utils::path_components(root), p = utils::path_components(path);
    const auto dotted = [](const std::vector<std::string_view>& parts) {
        return std::any_of(parts.begin(), parts.end(), [](std::string_view c) { return c == "." || c == ".."; });
    };
    // The size comparison must come before std::equal, which reads as many components from `p` as
    // `r` has.
    return !dotted(r) && !dotted(p) && p.size() > r.size() && std::equal(r.begin(), r.end(), p.begin());
}

types::RelationTarget relation_target_from_record(const st::RelationRecord& record) {
    types::RelationTarget t;
    try {
        t = types::RelationTarget::from_text(record.display_snapshot_json);
    } catch (const std::exception& e) {
        throw Error::format("Invalid relation display snapshot: {}", e.what());
    }
    // The ids of the record replace those in the snapshot, which serves for display only.
    t.file_id = record.target_member_id.str();
    t.target_workspace_id = record.target_folder_id.str();
    // The workspace path comes from the current registration, so it follows a moved workspace. A
    // snapshot's file path that does not lie below that root is stale and is cleared.
    if (const auto root = folder_store::registered_root_of(*t.target_workspace_id)) {
        t.workspace_path = *root;
        if (!path_lexically_inside(t.workspace_path, t.file_path)) t.file_path.clear();
    } else {
        // For a folder that is not registered the file path goes too, while workspace_path stays
        // as the snapshot gave it.
        t.file_path.clear();
    }
    return t;
}

types::PropertyValue property_value_from_cell(const st::CellValueRecord& cell,
                                              const std::vector<st::RelationRecord>& relations) {
    types::PropertyValue v;
    // Options and relations are filled in before the scalar is looked at, so a cell without a
    // scalar still returns them.
    for (const auto& id : cell.option_ids) v.selected_options.push_back(id.str());
    for (const auto& r : relations) {
        try {
            // relation_target_from_record wraps a decoding failure in Error, and only that type is
            // caught here; other exceptions reach the caller.
            v.relations.push_back(relation_target_from_record(r));
        } catch (const Error&) {
            // A snapshot that does not read leaves its edge out of the cell.
        }
    }
    if (!cell.scalar) return v;
    const auto& s = *cell.scalar;
    if (s.value_kind == "text") {
        v.value_text = s.text_value;
    } else if (s.value_kind == "integer") {
        // The value type has one number field, a double, so integers beyond 2^53 may be rounded.
        if (s.integer_value) v.value_number = static_cast<double>(*s.integer_value);
    } else if (s.value_kind == "real") {
        v.value_number = s.real_value;
    } else if (s.value_kind == "boolean") {
        v.value_boolean = s.boolean_value;
    } else if (s.value_kind == "unix-ms" || s.value_kind == "unix-ms-range") {
        // Both date kinds share this branch. What tells a range from a single date afterwards is
        // whether an end value is present. A kind not listed here sets no field.
        v.value_date = s.unix_ms_value;
        v.value_date_end = s.unix_ms_end_value;
        v.value_date_include_time = s.include_time;
    }
    return v;
}

void check_scalar_bounds(const types::PropertyValue& value) {
    // A range that ends before it starts is refused (the stored value stays), never taken for a clear.
    if (value.value_date && value.value_date_end && *value.value_date_end < *value.value_date)
        throw Error("scalar date range ends before it starts");
    // The limit counts bytes, not characters, and a text of exactly kMaxTextCellBytes passes.
    if (value.value_text && value.value_text->size() > kMaxTextCellBytes)
        throw Error::format("Text value is too large: {} bytes, at most {} bytes", value.value_text->size(),
                            kMaxTextCellBytes);
}

// A cell stores one scalar, so the first field present wins, in the order text, number, date,
// boolean. With both a text and a number set, only the text is written. No result means there is
// no scalar to write; options and relations are not looked at here.
std::optional<st::ScalarWrite> scalar_write_from_property_value(const types::PropertyValue& value) {
    check_scalar_bounds(value);
    if (value.value_text) return st::ScalarWrite{st::ScalarWrite::Text{*value.value_text}};
    if (value.value_number) {
        const double n = *value.value_number;
        // NaN and the infinities give no scalar, even if a date or boolean is set as well.
        if (!std::isfinite(n)) return std::nullopt;
        constexpr double kTwo63 = 9223372036854775808.0;
        // Whole numbers within the 64-bit range are stored as integers: 5.0 becomes Integer 5,
        // while 5.5 stays Real.
        if (std::trunc(n) == n && std::fabs(n) <= kTwo63) {
            // 2^63 is one more than int64_t can hold, and casting it would be undefined, so it is
            // pinned to the maximum. -2^63 fits exactly and takes the cast.
            const int64_t i = n >= kTwo63 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(n);
            return st::ScalarWrite{st::ScalarWrite::Integer{i}};
        }
        return st::ScalarWrite{st::ScalarWrite::Real{n}};
    }
    if (value.value_date) {
        // An absent flag counts as a date without a time.
        const bool include_time = value.value_date_include_time.value_or(false);
        if (value.value_date_end) {
            return st::ScalarWrite{st::ScalarWrite::Date{*value.value_date, *value.value_date_end, include_time}};
        }
        return st::ScalarWrite{st::ScalarWrite::Date{*value.value_date, std::nullopt, include_time}};
    }
    if (value.value_boolean) return st::ScalarWrite{st::ScalarWrite::Boolean{*value.value_boolean}};
    return std::nullopt;
}

}  // namespace korvel::services::workspace::folder_domain
