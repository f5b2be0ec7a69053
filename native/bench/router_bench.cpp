// The native overhead of one command call: name lookup, argument decoding, the call and the answer.
#include <benchmark/benchmark.h>

#include "lib/command_table.hpp"
#include "lib/router.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
using json = nlohmann::json;

namespace {

using BenchApp = korvel::testing::FakeApp;

// Takes each kind of answer by value and drops it. DoNotOptimize makes the compiler treat the
// value as used, so the work of building it stays in the timing.
class CountingResponder : public ipc::Responder {
protected:
    void send_json(json v) override { benchmark::DoNotOptimize(v); }
    void send_bytes(ipc::Bytes b) override { benchmark::DoNotOptimize(b); }
    void send_error(std::string m) override { benchmark::DoNotOptimize(m); }
};

// Uses all three decoded arguments. With the arguments below the result is the path followed by
// "4" and "50"; an absent limit adds "0".
std::string join(const std::string& path, const std::vector<std::string>& ids, const std::optional<int64_t>& limit) {
    return path + std::to_string(ids.size()) + std::to_string(limit.value_or(0));
}

void BM_RouterDecodeAndDispatch(benchmark::State& state) {
    BenchApp app;
    lib::CommandTable table = lib::command_table();
    table.sync("bench_join_cmd", &join, lib::arg<std::string>("path"), lib::arg<std::vector<std::string>>("ids"),
               lib::opt<int64_t>("limit"));
    // Both executors run the job at once on the calling thread, so no queue or thread switch
    // enters the timing.
    lib::Router router(table, app,
                       lib::Executors{[](std::function<void()> f) { f(); }, [](std::function<void()> f) { f(); }});
    json args = {{"path", "/home/user/Documents/Projects"}, {"ids", {"a", "b", "c", "d"}}, {"limit", 50}};
    for (auto _ : state) {
        // The request is moved into the call, so each round needs a new one. Copying `args` and
        // allocating the responder are therefore part of the measured time.
        ipc::Request r;
        r.command = "bench_join_cmd";
        r.args = args;
        benchmark::DoNotOptimize(router.handle(ipc::Call{std::move(r), std::make_shared<CountingResponder>()}));
    }
}
BENCHMARK(BM_RouterDecodeAndDispatch);

void BM_RouterNotFound(benchmark::State& state) {
    BenchApp app;
    // This table lacks the bench command, and the request carries no arguments.
    lib::Router router(lib::command_table(), app,
                       lib::Executors{[](std::function<void()> f) { f(); }, [](std::function<void()> f) { f(); }});
    for (auto _ : state) {
        ipc::Request r;
        r.command = "nope_cmd";
        benchmark::DoNotOptimize(router.handle(ipc::Call{std::move(r), std::make_shared<CountingResponder>()}));
    }
}
BENCHMARK(BM_RouterNotFound);

}  // namespace
