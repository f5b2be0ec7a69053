/*
 * Turns key-value text into a tree of owned strings and looks entries up in it. The parser is
 * recursive: one routine reads key and value tokens and calls itself for each opening brace, while
 * the tokenizer moves a single shared position forward. A failure at any depth discards the whole
 * tree. The file reader is separate and only supplies checked text.
 */
#include "services/steam_game/vdf.hpp"

#include "services/atomic_text/atomic_text.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::steam_game {

// A linear scan, so of duplicate keys the first wins. The pointer leads into this tree and is
// valid only while the tree lives unchanged.
const VdfValue* VdfValue::find(std::string_view key) const {
    if (!block) return nullptr;
    for (const auto& e : entries)
        if (e.key == key) return &e.value;
    return nullptr;
}

// The last key may name a leaf, since only the values stepped through must be blocks. With no keys
// the result is this value itself.
const VdfValue* VdfValue::path(std::initializer_list<std::string_view> keys) const {
    const VdfValue* v = this;
    for (auto k : keys) {
        if (!v->block) return nullptr;
        v = v->find(k);
        if (!v) return nullptr;
    }
    return v;
}

namespace {

class Parser {
public:
    explicit Parser(std::string_view t) : t_(t) {}

    std::optional<VdfValue> document() {
        VdfValue root;
        root.block = true;
        if (!entries(root, 0, /*top=*/true)) return std::nullopt;
        return root;
    }

private:
    enum class Tok { End, Open, Close, Text, Bad };

    void skip() {
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '/' && i_ + 1 < t_.size() && t_[i_ + 1] == '/') {
                while (i_ < t_.size() && t_[i_] != '\n') ++i_;
            } else if (c == '[') {
                // A platform condition after a key or value ("[$WIN32]"): not used here.
                const size_t close = t_.find(']', i_);
                // An unclosed bracket is left in place, and `next` then reads it as the start of a
                // bare token.
                if (close == std::string_view::npos) return;
                i_ = close + 1;
            } else {
                return;
            }
        }
    }

    // `out` is meaningful only for `Text`. Bad means a quoted string that never closes.
    Tok next(std::string& out) {
        skip();
        if (i_ >= t_.size()) return Tok::End;
        const char c = t_[i_];
        if (c == '{') return ++i_, Tok::Open;
        if (c == '}') return ++i_, Tok::Close;
        out.clear();
        if (c == '"') {
            ++i_;
            while (i_ < t_.size() && t_[i_] != '"') {
                char d = t_[i_++];
                if (d == '\\' && i_ < t_.size()) {
                    const char e = t_[i_++];
                    d = e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    if (e != '"' && e != '\\' && e != 'n' && e != 't') out.push_back('\\');
                }
                out.push_back(d);
            }
            if (i_ >= t_.size()) return Tok::Bad;
            ++i_;
            return Tok::Text;
        }
        // The first character is never a delimiter here, so a bare token takes at least one byte
        // and parsing always advances. A // inside it is kept as text.
        while (i_ < t_.size()) {
            const char d = t_[i_];
            if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '{' || d == '}' || d == '"') break;
            out.push_back(d);
            ++i_;
        }
        return Tok::Text;
    }

    bool entries(VdfValue& into, size_t depth, bool top) {
        // Bounds the recursion, and with it the stack, whatever the text holds. The root is depth
        // 0, so 64 nested blocks pass and a 65th fails.
        if (depth > kVdfMaxDepth) return false;
        std::string key, value;
        while (true) {
            const Tok k = next(key);
            // The end of the text is valid only at top level and a closing brace only inside a
            // block, so unbalanced braces fail either way.
            if (k == Tok::End) return top;
            if (k == Tok::Close) return !top;
            if (k != Tok::Text) return false;
            VdfEntry e;
            e.key = key;
            const Tok v = next(value);
            if (v == Tok::Open) {
                e.value.block = true;
                if (!entries(e.value, depth + 1, false)) return false;
            } else if (v == Tok::Text) {
                e.value.text = value;
            } else {
                return false;
            }
            into.entries.push_back(std::move(e));
        }
    }

    std::string_view t_;
    size_t i_ = 0;
};

}  // namespace

std::optional<VdfValue> parse_vdf(std::string_view text) { return Parser(text).document(); }

std::optional<std::string> read_utf8_file(const std::filesystem::path& file, size_t max_bytes) {
    auto read = services::atomic_text::read_whole_file(file.string(), max_bytes);
    if (!read.bytes || !utils::is_valid_utf8(*read.bytes)) return std::nullopt;
    // The explicit move is needed because a member of a local is not moved implicitly; without it
    // the whole text would be copied.
    return std::move(read.bytes);
}

}  // namespace korvel::services::steam_game
