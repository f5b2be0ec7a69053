// The updater ("plugin:updater|…"): asks the configured update server for a newer version, downloads
// its package into the cache folder and verifies it with the minisign public key of the settings.
// Nothing unverified is ever kept, run or installed. Installing a package is the system package
// manager's work on this platform: the operation says so and names the verified package.
#include "framework/services/updater.hpp"
#include "utils/percent.hpp"

#include <curl/curl.h>
#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>

#include "framework/minisign.hpp"
#include "framework/services.hpp"
#include "framework/services/args.hpp"
#include "platform/lazy_libs/lazy_libs.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace korvel::framework::updater {

namespace fs = std::filesystem;

namespace {

// Reads a plain decimal number and refuses what a version may not hold: an empty text, a sign, or
// a leading zero, so "0" passes and "01" fails. On a false return `out` may already hold part of
// the number, so callers must look at the result first.
bool parse_number(std::string_view s, uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        // Checked before multiplying, so the next step cannot wrap. The limit is
        // 1844674407370955160; times ten plus 9 still fits in 64 bits. The handful of values above
        // 18446744073709551609 are refused as well.
        if (out > (UINT64_MAX - 9) / 10) return false;
        out = out * 10 + (uint64_t)(c - '0');
    }
    return true;
}

// An empty text is not a number here, which keeps the result in line with `parse_number`.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Keeps empty fields, so callers can refuse them: "1..2" gives "1", "" and "2", and an empty text
// gives one empty field. The views point into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        auto pos = s.find(sep, start);
        out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

// Has to run before any other curl call, because the library itself is loaded on demand. A failed
// load throws before the static below is reached, so a later call can try again, while the result
// of the global initialisation is kept for the life of the process.
void ensure_curl() {
    if (std::string why; !platform::lazy_libs::load(platform::lazy_libs::Library::Curl, &why))
        throw Error(fmt::format("the HTTP client could not start: {}", why));
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw Error(fmt::format("the HTTP client could not start: {}", curl_easy_strerror(rc)));
}

// Owns one curl handle with the settings both requests share. The handle keeps a pointer to
// `error`, so an object must stay where it was built and must not be copied.
struct Curl {
    CURL* h = nullptr;
    char error[CURL_ERROR_SIZE] = {0};
    Curl() {
        ensure_curl();
        h = curl_easy_init();
        if (!h) throw Error("the HTTP client could not start");
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        // Keeps curl from using signals for its timeouts, which is unsuitable in a process with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect is held to the same protocols as the first address, so a server cannot send
        // the client on to a local file.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "korvel-updater");
    }
    ~Curl() { curl_easy_cleanup(h); }
    // The buffer holds the detailed reason when curl wrote one; otherwise the general text of the
    // code is used.
    std::string why(CURLcode rc) const { return error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)); }
};

}  // namespace

// Takes "v1.2.3-rc.1+build.5" apart into 1, 2, 3 and the pre-release fields "rc" and "1".
// Surrounding blanks, one leading v and the build part are dropped; anything malformed gives
// nullopt rather than a partly filled version.
std::optional<Version> parse_version(std::string_view text) {
    while (!text.empty() && std::isspace((unsigned char)text.front())) text.remove_prefix(1);
    while (!text.empty() && std::isspace((unsigned char)text.back())) text.remove_suffix(1);
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // The build part is cut off before the dash is looked for, since it may contain dashes itself:
    // in "1.0.0+a-b" there is no pre-release. It has no say in the order of versions, so it is
    // only checked for empty fields.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (id.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    // Only the first dash separates; later ones belong to the pre-release, so "1.0.0-a-b" has the
    // single field "a-b".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (pre.empty()) return std::nullopt;
    }
    auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    Version v;
    if (!parse_number(parts[0], v.major) || !parse_number(parts[1], v.minor) || !parse_number(parts[2], v.patch))
        return std::nullopt;
    if (!pre.empty()) {
        for (auto id : split(pre, '.')) {
            if (id.empty()) return std::nullopt;
            for (char c : id)
                if (!std::isalnum((unsigned char)c) && c != '-') return std::nullopt;
            // Numeric fields may not start with a zero ("0" passes, "01" does not). `compare`
            // relies on this when it orders them by length.
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.pre.emplace_back(id);
        }
    }
    return v;
}

// Gives -1, 0 or 1 in the precedence order of semantic versioning, for example 1.0.0-alpha <
// 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0.
int compare(const Version& a, const Version& b) {
    auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // With equal numbers, a version that has a pre-release comes before the one without, so a user
    // of 2.0.0-rc.1 is offered 2.0.0.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
    for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Numeric fields are compared as text, so their size is not limited by an integer
            // type. Without leading zeros the longer one is the larger: "9" against "10" is
            // decided by length, "12" against "15" by the characters.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (xn != yn) {
            // A numeric field sorts below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
            return xn ? -1 : 1;
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // All shared fields are equal, so the version with more of them is the later one.
    return cmp(a.pre.size(), b.pre.size());
}

std::string target_name() { return "linux"; }

// Machine names that differ between systems are brought to one spelling, because the result
// becomes part of the platform key looked up in the server's answer, such as "linux-x86_64".
std::string arch_name() {
    struct utsname u;
    if (uname(&u) != 0) return "unknown";
    std::string m = u.machine;
    if (m == "amd64") return "x86_64";
    if (m == "arm64") return "aarch64";
    return m;
}

// Replaces the placeholders in one pass from left to right, so a filled-in value is never searched
// for placeholders again. "/{{target}}/{{arch}}" becomes "/linux/x86_64".
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
    const std::pair<std::string_view, std::string> fills[] = {
        {"{{target}}", utils::percent_encode(target)},
        {"{{arch}}", utils::percent_encode(arch)},
        {"{{current_version}}", utils::percent_encode(current_version)},
    };
    std::string out;
    size_t i = 0;
    while (i < endpoint.size()) {
        bool replaced = false;
        for (auto& [key, value] : fills) {
            if (endpoint.substr(i, key.size()) == key) {
                out += value;
                i += key.size();
                replaced = true;
                break;
            }
        }
        // Text that matches no placeholder, an unknown one in braces included, is copied character
        // by character.
        if (!replaced) out += endpoint[i++];
    }
    return out;
}

// Separates two outcomes: nullopt means the server answered properly and there is nothing newer,
// while an exception means the answer is unusable, which lets `check` go on to the next endpoint.
std::optional<Update> read_answer(long status, std::string_view body, std::string_view current_version,
                                  std::string_view target, std::string_view arch) {
    if (status == 204) return std::nullopt;
    if (status != 200) throw Error(fmt::format("the update server answered with status {}", status));
    json doc;
    try {
        doc = decode::parse(body);
    } catch (const std::exception& e) {
        throw Error(fmt::format("the update server's answer is not JSON: {}", e.what()));
    }
    if (!doc.is_object()) throw Error("the update server's answer is not a JSON object");
    // A missing member and a null one both read as empty text; the callers decide whether that is
    // allowed. Any other type that is not text is an error.
    auto text = [&](const json& obj, const char* key) -> std::string {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return {};
        if (!it->is_string()) throw Error(fmt::format("the update server's answer has a `{}` that is not text", key));
        return it->get<std::string>();
    };
    auto current = parse_version(current_version);
    if (!current) throw Error(fmt::format("the running version {} is not a version number", current_version));
    std::string version_text = text(doc, "version");
    if (version_text.empty()) throw Error("the update server's answer has no version");
    auto offered = parse_version(version_text);
    if (!offered) throw Error(fmt::format("the update server offers an invalid version: {}", version_text));
    // An equal or older version counts as no update, so a server cannot offer a downgrade. This
    // comes before the package is looked at, so an answer that is not newer needs no package for
    // this platform.
    if (compare(*offered, *current) <= 0) return std::nullopt;

    Update u;
    u.current_version = std::string(current_version);
    u.version = version_text;
    if (!u.version.empty() && (u.version[0] == 'v' || u.version[0] == 'V')) u.version.erase(0, 1);
    u.notes = text(doc, "notes");
    u.date = text(doc, "pub_date");
    u.raw = doc;
    // Address and signature are read from the same object: the entry for this platform when the
    // answer has `platforms`, else the answer itself. Once `platforms` is present there is no
    // falling back to the top level.
    const json* package = &doc;
    if (auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
        std::string key = fmt::format("{}-{}", target, arch);
        if (!platforms->is_object() || !platforms->contains(key) || !(*platforms)[key].is_object())
            throw Error(fmt::format("the update {} has no package for {}", u.version, key));
        package = &(*platforms)[key];
    }
    u.url = text(*package, "url");
    u.signature = text(*package, "signature");
    if (u.url.empty()) throw Error(fmt::format("the update {} has no download address", u.version));
    if (!(u.url.starts_with("https://") || u.url.starts_with("http://")))
        throw Error(fmt::format("the update {} has an unsupported download address: {}", u.version, u.url));
    // Only the presence of a signature is checked here; `download_verified` parses it and checks
    // the package against it.
    if (u.signature.find_first_not_of(" \t\r\n") == std::string::npos)
        throw Error(fmt::format("the update {} is not signed", u.version));
    return u;
}

// Fetches a small answer into memory. The time limit covers the whole transfer, and the status is
// handed back unjudged, so a 404 is a result here and not an exception.
HttpAnswer http_get(const std::string& url, long timeout_seconds, size_t max_body) {
    Curl c;
    struct Sink {
        std::string body;
        size_t max;
        bool overflow = false;
    } sink{{}, max_body};
    curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.h, CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(
        c.h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* d) -> size_t {
            auto* s = static_cast<Sink*>(d);
            // The size is checked before appending, so the body never grows beyond `max`.
            // Returning 0 makes curl abort the transfer.
            if (s->body.size() + size * n > s->max) {
                s->overflow = true;
                return 0;
            }
            s->body.append(p, size * n);
            return size * n;
        });
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(c.h);
    // curl does not copy the header list, so it may be freed only after the transfer has ended.
    curl_slist_free_all(headers);
    // Asked before `rc`, because an aborted transfer also fails in curl, with a message that would
    // hide the real cause.
    if (sink.overflow) throw Error(fmt::format("the answer of {} is too large", url));
    if (rc != CURLE_OK) throw Error(fmt::format("the request to {} failed: {}", url, c.why(rc)));
    HttpAnswer a;
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &a.status);
    a.body = std::move(sink.body);
    return a;
}

// Asks the endpoints in their order and stops at the first usable answer, including one that says
// there is no update. Later endpoints are for failures, not for finding a newer version elsewhere.
std::optional<Update> check(const std::vector<std::string>& endpoints, std::string_view current_version) {
    if (endpoints.empty()) throw Error("no update server is configured");
    std::string failures;
    for (auto& e : endpoints) {
        std::string url = fill_endpoint(e, target_name(), arch_name(), current_version);
        try {
            auto answer = http_get(url);
            // Reading the answer belongs inside the try: a bad status or malformed JSON then moves
            // on to the next endpoint just as a failed connection does.
            return read_answer(answer.status, answer.body, current_version, target_name(), arch_name());
        } catch (const Error& err) {
            log::warn("update check at {} failed: {}", url, err.what());
            if (!failures.empty()) failures += "; ";
            failures += err.what();
        }
    }
    throw Error(fmt::format("the update check failed: {}", failures));
}

// Derives one plain file name from an address: "/files/app 1.0.deb?x=1" gives "app_1.0.deb". The
// result holds no separator, so it cannot lead out of the folder it is joined to. `download` also
// uses it to turn a version into a folder name.
std::string package_file_name(std::string_view url) {
    auto end = url.find_first_of("?#");
    if (end != std::string_view::npos) url = url.substr(0, end);
    auto slash = url.rfind('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // In an address without a path the last slash is the one of "://", and what follows it is the
    // host, which is no file name.
    if (url.find("://") != std::string_view::npos && slash != std::string_view::npos && slash < url.find("://") + 3)
        last = {};
    std::string out;
    for (char c : last) out += (std::isalnum((unsigned char)c) || c == '.' || c == '_' || c == '-') ? c : '_';
    // A name of dots alone, such as "..", would mean a folder, so it gets the fixed name too.
    if (out.empty() || out.find_first_not_of('.') == std::string::npos) out = "update-package";
    return out;
}

// Key and signature are parsed before anything touches disk or network, so an update that could
// never be verified is not downloaded. The bytes then go to a ".part" file, which gets its final
// name only after the check against the signature.
fs::path download_verified(const Update& update, std::string_view pubkey, const fs::path& folder,
                           const Progress& progress) {
    if (pubkey.find_first_not_of(" \t\r\n") == std::string_view::npos)
        throw Error("no public key is configured to verify updates; the update cannot be installed");
    minisign::PublicKey key;
    try {
        key = minisign::parse_public_key(pubkey);
    } catch (const Error& e) {
        throw Error(fmt::format("the updater's public key is unusable: {}", e.what()));
    }
    minisign::Signature sig;
    try {
        sig = minisign::parse_signature(update.signature);
    } catch (const Error& e) {
        throw Error(fmt::format("the update {} cannot be verified: {}", update.version, e.what()));
    }

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Error(fmt::format("cannot create the download folder {}: {}", folder.string(), ec.message()));
    fs::path final_path = folder / package_file_name(update.url);
    // The partial file lies in the same folder as the final one, so the last step is a plain
    // rename and not a copy.
    fs::path part = final_path;
    part += ".part";

    struct Sink {
        FILE* f = nullptr;
        const Progress* progress = nullptr;
        bool started = false;
        CURL* h = nullptr;
        bool write_failed = false;
    } sink;
    sink.f = std::fopen(part.c_str(), "wb");
    if (!sink.f) throw Error(fmt::format("cannot write {}: {}", part.string(), std::strerror(errno)));
    sink.progress = &progress;

    Curl c;
    sink.h = c.h;
    curl_easy_setopt(c.h, CURLOPT_URL, update.url.c_str());
    // Makes statuses of 400 and above fail the transfer; otherwise the server's error page would
    // be saved as the package.
    curl_easy_setopt(c.h, CURLOPT_FAILONERROR, 1L);
    // A large package on a slow line may take long, so there is no limit on the total time. The
    // transfer is given up when it stays below one byte per second for 60 seconds.
    curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(
        c.h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* d) -> size_t {
            auto* s = static_cast<Sink*>(d);
            // By the first chunk the headers have arrived, so the length can be asked for. curl
            // reports -1 when the server did not give it, which is passed on as nullopt.
            if (!s->started) {
                s->started = true;
                curl_off_t length = -1;
                curl_easy_getinfo(s->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                if (s->progress->started)
                    s->progress->started(length >= 0 ? std::optional<uint64_t>((uint64_t)length) : std::nullopt);
            }
            if (std::fwrite(p, size, n, s->f) != n) {
                s->write_failed = true;
                return 0;
            }
            if (s->progress->chunk) s->progress->chunk(size * n);
            return size * n;
        });
    CURLcode rc = curl_easy_perform(c.h);
    // Closing writes out buffered bytes, so a full disk may show up only here. It also has to
    // precede the verification, which opens the file by its path and must see all of it.
    bool closed_ok = std::fclose(sink.f) == 0;
    auto discard = [&] { fs::remove(part, ec); };
    if (rc != CURLE_OK || sink.write_failed || !closed_ok) {
        discard();
        // Write failures are reported first, since a refused chunk makes curl fail as well and its
        // message would blame the download.
        if (sink.write_failed || !closed_ok) throw Error(fmt::format("cannot write {}", part.string()));
        throw Error(fmt::format("the download of the update {} failed: {}", update.version, c.why(rc)));
    }
    // The write callback does not run for an empty body, so the start is reported here and a
    // listener still sees it before the end.
    if (!sink.started && progress.started) progress.started(0);  // an empty package
    try {
        minisign::verify_file(key, sig, part);
    } catch (const Error& e) {
        discard();
        throw Error(fmt::format("the update {} was refused: {}", update.version, e.what()));
    }
    fs::rename(part, final_path, ec);
    if (ec) {
        discard();
        throw Error(fmt::format("cannot move the verified update into place: {}", ec.message()));
    }
    // Reported after the verification and the rename, so "finished" means a verified package in
    // place and not merely the last byte received.
    if (progress.finished) progress.finished();
    return final_path;
}

}  // namespace korvel::framework::updater

namespace korvel::framework::services {

namespace {

constexpr const char* kDownloadEvent = "korvel://updater-download";

// One update found by a check. `package` is set only after a verified download, and from then on
// further downloads of the id return it at once; `downloading` keeps a second transfer from
// writing to the same partial file.
struct Pending {
    updater::Update update;
    std::optional<std::filesystem::path> package;  // verified
    bool downloading = false;
};

// Shared by the operations and their background work; `mutex` guards both the counter and the map.
// Ids start at 1 and are not reused.
struct Updates {
    std::mutex mutex;
    uint64_t next = 1;
    std::map<uint64_t, Pending> by_rid;
};

// Empty date and notes become null, so the page can tell them from text.
json describe(uint64_t rid, const updater::Update& u) {
    return json{{"rid", rid},
                {"currentVersion", u.current_version},
                {"version", u.version},
                {"date", u.date.empty() ? json(nullptr) : json(u.date)},
                {"body", u.notes.empty() ? json(nullptr) : json(u.notes)},
                {"rawJson", u.raw}};
}

std::string install_refusal(const std::filesystem::path& package) {
    return fmt::format(
        "updates are installed by the system package manager on this platform; the verified package is at {}",
        package.string());
}

// Downloads and verifies the update `rid`, reporting progress to the window `label`; the package.
std::filesystem::path download(App& app, const std::shared_ptr<Updates>& updates, uint64_t rid,
                               const std::string& label) {
    updater::Update update;
    {
        // Looking up the entry and setting `downloading` happen under one lock, so two calls for
        // the same id cannot both start. The update is copied out so that the long transfer runs
        // without the lock.
        std::lock_guard lock(updates->mutex);
        auto it = updates->by_rid.find(rid);
        if (it == updates->by_rid.end()) throw Error(fmt::format("no update is known with the resource id {}", rid));
        if (it->second.package) return *it->second.package;
        if (it->second.downloading)
            throw Error(fmt::format("the update {} is already downloading", it->second.update.version));
        it->second.downloading = true;
        update = it->second.update;
    }
    auto emit = [&app, label, rid](const char* event, json data) {
        json payload{{"rid", rid}, {"event", event}};
        // Null data leaves the member out, as in the "Finished" event.
        if (!data.is_null()) payload["data"] = std::move(data);
        app.emit_to(label, kDownloadEvent, payload);
    };
    // Progress goes out at most every 100 ms, with the bytes received since the last report.
    uint64_t pending_bytes = 0;
    auto last = std::chrono::steady_clock::now();
    updater::Progress progress;
    // The callbacks refer to local variables, which is sound because `download_verified` calls
    // them on this thread before it returns.
    progress.started = [&](std::optional<uint64_t> length) {
        emit("Started", json{{"contentLength", length ? json(*length) : json(nullptr)}});
    };
    progress.chunk = [&](uint64_t n) {
        pending_bytes += n;
        auto now = std::chrono::steady_clock::now();
        // With chunks of 1000 bytes after 40, 80 and 120 ms, the first two are only counted and
        // the third sends one event with 3000.
        if (now - last >= std::chrono::milliseconds(100)) {
            emit("Progress", json{{"chunkLength", pending_bytes}});
            pending_bytes = 0;
            last = now;
        }
    };
    progress.finished = [&] {
        // Sends the bytes held back by the interval, so the reported lengths add up to the size of
        // the package.
        if (pending_bytes) emit("Progress", json{{"chunkLength", pending_bytes}});
        pending_bytes = 0;
        emit("Finished", nullptr);
    };
    std::filesystem::path folder = app.cache_dir() / "updates" / updater::package_file_name(update.version);
    std::filesystem::path package;
    // The failure is held until the flag is cleared and the events are delivered. Left to escape
    // at once, it would leave `downloading` set, and each retry would be turned away as already
    // running.
    std::exception_ptr failed;
    try {
        package = updater::download_verified(update, app.context().config.updater.pubkey, folder, progress);
    } catch (...) {
        failed = std::current_exception();
    }
    {
        std::lock_guard lock(updates->mutex);
        auto& p = updates->by_rid[rid];
        p.downloading = false;
        if (!failed) p.package = package;
    }
    // The answer follows the progress into the page: a caller that stops listening when it is answered
    // has then seen the download end.
    app.wait_for_delivery(label);
    if (failed) std::rethrow_exception(failed);
    return package;
}

// Runs `work` off the calling thread and answers with its result or with the message of its
// exception. It runs after the handler may have returned, so `work` must hold copies of what it
// needs from the request.
void run_later(std::shared_ptr<ipc::Responder> out, std::function<json()> work) {
    runtime::spawn_blocking([out = std::move(out), work = std::move(work)] {
        try {
            out->resolve(work());
        } catch (const std::exception& e) {
            out->reject(e.what());
        }
    });
}

}  // namespace

// A check stores what it found under a new id, and the other operations name the update by that
// id. The table lives as long as one of the operations or their running work still holds it.
Service updater() {
    auto updates = std::make_shared<Updates>();
    Service s;
    s.name = "updater";
    s.async_ops["plugin:updater|check"] = [updates](App& app, const ipc::Request&,
                                                    std::shared_ptr<ipc::Responder> out) {
        // Endpoints and version are copied here, so the background work does not need the app.
        auto endpoints = app.context().config.updater.endpoints;
        std::string current = app.version();
        run_later(std::move(out), [updates, endpoints, current]() -> json {
            auto found = updater::check(endpoints, current);
            if (!found) return nullptr;
            // Locked only after the network request, so a slow server does not hold up operations
            // on other updates.
            std::lock_guard lock(updates->mutex);
            uint64_t rid = updates->next++;
            updates->by_rid[rid] = Pending{*found, std::nullopt, false};
            return describe(rid, *found);
        });
    };
    s.async_ops["plugin:updater|download"] = [updates](App& app, const ipc::Request& r,
                                                       std::shared_ptr<ipc::Responder> out) {
        auto rid = args::req<uint64_t>(r, "rid");
        std::string label = r.window;
        run_later(std::move(out), [&app, updates, rid, label]() -> json {
            download(app, updates, rid, label);
            return nullptr;
        });
    };
    // Ends in an error in each case: an unknown id, a package not yet downloaded and verified, or
    // the refusal that names where the package lies.
    s.ops["plugin:updater|install"] = [updates](App&, const ipc::Request& r) -> json {
        auto rid = args::req<uint64_t>(r, "rid");
        std::lock_guard lock(updates->mutex);
        auto it = updates->by_rid.find(rid);
        if (it == updates->by_rid.end()) throw Error(fmt::format("no update is known with the resource id {}", rid));
        if (!it->second.package)
            throw Error(fmt::format("the update {} has not been downloaded and verified", it->second.update.version));
        throw Error(install_refusal(*it->second.package));
    };
    s.async_ops["plugin:updater|download_and_install"] = [updates](App& app, const ipc::Request& r,
                                                                   std::shared_ptr<ipc::Responder> out) {
        auto rid = args::req<uint64_t>(r, "rid");
        std::string label = r.window;
        run_later(std::move(out), [&app, updates, rid, label]() -> json {
            // The download runs first, as the argument of the refusal, so its own error wins if it
            // fails. After a successful download the caller is still rejected, with the path of
            // the package in the message.
            throw Error(install_refusal(download(app, updates, rid, label)));
        });
    };
    return s;
}

}  // namespace korvel::framework::services
