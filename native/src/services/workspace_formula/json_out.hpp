#pragma once
// Compact JSON output of the formula records into a byte sink: the growing buffer of stored and
// answered configurations, or the counting sink that measures a record against a byte bound without
// keeping its text. Writing stops at the first write the sink refuses.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::services::workspace_formula {

class JsonSink {
public:
    virtual ~JsonSink() = default;
    // False when the sink refuses the bytes (nothing of them is taken).
    virtual bool write(std::string_view bytes) = 0;
};

class StringSink final : public JsonSink {
public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

// Counts the bytes written and refuses a write that would take the total past `limit`; keeps none.
class BoundedCountingWriter final : public JsonSink {
public:
    static constexpr std::string_view kRefused = "Formula output limit exceeded";

    explicit BoundedCountingWriter(uint64_t limit) : limit(limit) {}
    bool write(std::string_view bytes) override;
    bool flush() { return true; }

    uint64_t written = 0;
    uint64_t limit;
    bool exceeded = false;
};

// The writer the records use: remembers a refused write and writes nothing after it.
class JsonOut {
public:
    explicit JsonOut(JsonSink& sink) : sink_(sink) {}
    bool ok() const { return ok_; }

    void raw(std::string_view s) {
        if (ok_ && !s.empty() && !sink_.write(s)) ok_ = false;
    }
    void string(std::string_view s);
    void number(double d);
    void integer(int64_t i);
    void unsigned_integer(uint64_t u);
    void boolean(bool b) { raw(b ? "true" : "false"); }
    void null() { raw("null"); }
    // `"name":` preceded by a comma unless it is the first member.
    void key(std::string_view name, bool& first);

private:
    JsonSink& sink_;
    bool ok_ = true;
};

// The shortest text that reads back as `d`: "0.0", "3.0", "2.5", "0.00001", "1e+16", "1.5e-7";
// non-finite numbers have no such text (the writer puts null).
std::string format_number(double d);

// Writes `value` (any record with `write_json(JsonOut&, const T&)`) as compact JSON text.
template <typename T>
std::string to_json_text(const T& value) {
    StringSink sink;
    JsonOut out(sink);
    write_json(out, value);
    return std::move(sink.text);
}

enum class Measured { Fits, TooLarge, Failed };

// Writes `value` into a fresh counting sink bounded at `limit`.
template <typename T>
Measured measure_json(const T& value, uint64_t limit) {
    BoundedCountingWriter sink(limit);
    JsonOut out(sink);
    write_json(out, value);
    if (sink.exceeded) return Measured::TooLarge;
    return out.ok() ? Measured::Fits : Measured::Failed;
}

}  // namespace korvel::services::workspace_formula
