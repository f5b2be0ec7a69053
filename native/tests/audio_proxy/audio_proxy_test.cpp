// Audio playback proxies: the WAV copy of the first audio stream, reuse without ffmpeg, new copies for
// rewritten files and other paths, the folder's byte budget, and the errors.
#include <sys/stat.h>
#include <utime.h>

#include "commands/registry.hpp"
#include "lib/command_table.hpp"
#include "services/audio_proxy/audio_proxy.hpp"
#include "thumbnails/media_support.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
namespace audio_proxy = korvel::services::audio_proxy;
using namespace media_test;

namespace {

const std::string kFfmpeg = "/usr/bin/ffmpeg";

// A Matroska file with a cover picture, a mono stream and a stereo stream, `seconds` long.
void audio_fixture(const fs::path& p, double seconds) {
    sh(
        fmt::format("ffmpeg -v error -y -f lavfi -i sine=f=440:d={0} -f lavfi -i sine=f=660:d={0} "
                    "-f lavfi -i color=c=red:s=16x16:d={0} -filter_complex '[1:a]aformat=channel_layouts=stereo[s]' "
                    "-map 2:v -map 0:a -map '[s]' -c:v mjpeg -c:a flac {1}",
                    seconds, q(p)));
}

std::string probe(const std::string& p, const std::string& entry) {
    return sh_out(fmt::format("ffprobe -v error -show_entries {} -of default=nw=1:nk=1 {}", entry, q(p)));
}

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(AudioProxy, FirstAudioStreamAsPcmReusedUntilTheFileChanges) {
    korvel::testing::TempDir d;
    const fs::path folder = d / "cache" / audio_proxy::kFolderName;
    const fs::path song = d / "song.mka";
    audio_fixture(song, 1);
    const std::string wav = audio_proxy::get_or_create_audio_playback_proxy(folder, song.string(), kFfmpeg);
    EXPECT_EQ(probe(wav, "stream=codec_name,channels"), "pcm_s16le\n1");  // one stream: the first, mono
    EXPECT_EQ(fs::path(wav).extension(), ".wav");
    // Reused without running ffmpeg.
    EXPECT_EQ(audio_proxy::get_or_create_audio_playback_proxy(folder, song.string(), "/nonexistent/ffmpeg"), wav);
    // Another path to the same content: another key.
    fs::create_symlink(song, d / "link.mka");
    const std::string via_link =
        audio_proxy::get_or_create_audio_playback_proxy(folder, (d / "link.mka").string(), kFfmpeg);
    EXPECT_NE(via_link, wav);
    // Rewritten: a new copy; the old one stays.
    audio_fixture(song, 2);
    const std::string again = audio_proxy::get_or_create_audio_playback_proxy(folder, song.string(), kFfmpeg);
    EXPECT_NE(again, wav);
    EXPECT_TRUE(fs::exists(wav));
    EXPECT_EQ(names(folder).size(), 3u);  // no temporary file left

    EXPECT_EQ(audio_proxy::ffmpeg_audio_proxy_args("file:/in", "/out.wav"),
              (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", "file:/in",
                                        "-map", "0:a:0", "-vn", "-c:a", "pcm_s16le", "-f", "wav", "/out.wav"}));
}

TEST(AudioProxy, ByteBudgetRemovesTheOldestFirst) {
    korvel::testing::TempDir d;
    const fs::path folder = d / "proxies";
    fs::create_directories(folder);
    // Three finished copies of 1000 bytes, oldest first, and a temporary file of a run in flight.
    const char* names_[] = {"a.wav", "b.wav", "c.wav"};
    for (int i = 0; i < 3; ++i) {
        write_file(folder / names_[i], std::string(1000, 'x'));
        struct utimbuf t {
            1000000 + i * 100, 1000000 + i * 100
        };
        ::utime((folder / names_[i]).c_str(), &t);
    }
    write_file(folder / "k.tmp.0123abcd.wav", std::string(5000, 'x'));
    audio_proxy::enforce_budget(folder, 2000, folder / "a.wav");
    EXPECT_EQ(names(folder), (std::vector<std::string>{"a.wav", "c.wav", "k.tmp.0123abcd.wav"}));

    // Through the producer: a budget that fits one copy keeps only the newest.
    audio_fixture(d / "one.mka", 1);
    audio_fixture(d / "two.mka", 1);
    const std::string first =
        audio_proxy::get_or_create_audio_playback_proxy(d / "p2", (d / "one.mka").string(), kFfmpeg, 1);
    const std::string second =
        audio_proxy::get_or_create_audio_playback_proxy(d / "p2", (d / "two.mka").string(), kFfmpeg, 1);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
}

TEST(AudioProxy, ErrorsAndCommand) {
    korvel::testing::TempDir d;
    const fs::path folder = d / "proxies";
    auto err = [&](const fs::path& p) {
        return error_of([&] { audio_proxy::get_or_create_audio_playback_proxy(folder, p.string(), kFfmpeg); });
    };
    EXPECT_EQ(err(d / "missing.mp3"), "File does not exist");
    fs::create_directories(d / "dir.mp3");
    EXPECT_EQ(err(d / "dir.mp3"), "Path is not a file");
    write_file(d / "noise.mp3", "not audio at all");
    EXPECT_TRUE(err(d / "noise.mp3").starts_with("ffmpeg exited with status: ")) << err(d / "noise.mp3");
    EXPECT_TRUE(names(folder).empty());  // the failed run's temporary file is gone
    write_file(d / "blocker", "");
    EXPECT_TRUE(error_of([&] {
                    audio_proxy::get_or_create_audio_playback_proxy(d / "blocker" / "x", (d / "noise.mp3").string(),
                                                                    kFfmpeg);
                }).starts_with("Failed to create cache dir: "));

    // The command puts the copies under the application's cache directory.
    audio_fixture(d / "s.mka", 1);
    lib::CommandTable table;
    commands::register_audio_commands(table);
    korvel::testing::FakeApp app;
    app.cache = d / "appcache";
    auto a = korvel::testing::invoke(table, app, "get_audio_playback_proxy_cmd", {{"path", (d / "s.mka").string()}});
    ASSERT_EQ(a.kind, korvel::testing::Answer::Json) << a.text;
    EXPECT_EQ(fs::path(a.value.get<std::string>()).parent_path(), d / "appcache" / "audio-playback-proxies");
}
