// The applications that open a file, from desktop entries written at test time into a data folder of
// the test's own (GIO reads the application folders once, so all entries exist before the first call).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "services/locations/open_with/open_with.hpp"
#include "support/temp_dir.hpp"
#include "utils/error.hpp"

namespace ow = korvel::services::open_with;
namespace fs = std::filesystem;

namespace {

struct Apps {
    korvel::testing::TempDir root{"korvel-open-with"};
    fs::path apps() const { return root / "data/applications"; }
    fs::path marker() const { return root / "opened.txt"; }
    Apps() {
        fs::create_directories(apps());
        fs::create_directories(root / "elsewhere");
        const fs::path script = root / "record.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > " << marker().string() << ".part && mv "
                              << marker().string() << ".part " << marker().string() << "\n";
        fs::permissions(script, fs::perms::owner_all);
        auto entry = [&](const fs::path& at, const std::string& name) {
            std::ofstream(at) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << script.string()
                              << " %f\nMimeType=text/plain;\n";
        };
        entry(apps() / "korvel-test-zeta.desktop", "Zeta Viewer");
        entry(apps() / "korvel-test-preview-lower.desktop", "preview");
        entry(apps() / "korvel-test-preview-upper.desktop", "Preview");
        entry(apps() / "korvel-test-textedit.desktop", "TextEdit");
        entry(apps() / "korvel-test-terminal.desktop", "Terminal");
        // A Markdown handler that runs inside a terminal emulator.
        std::ofstream(apps() / "korvel-test-tui.desktop")
            << "[Desktop Entry]\nType=Application\nName=Tui Editor\nExec=" << script.string()
            << " %f\nTerminal=true\nMimeType=text/markdown;\n";
        // The index of the folder, as the system's desktop database tool writes it.
        std::ofstream(apps() / "mimeinfo.cache")
            << "[MIME Cache]\ntext/plain=korvel-test-zeta.desktop;korvel-test-preview-lower.desktop;"
               "korvel-test-preview-upper.desktop;korvel-test-textedit.desktop;korvel-test-terminal.desktop;\n"
               "text/markdown=korvel-test-tui.desktop;\n";
        // Not registered: the same kind of entry outside every application folder.
        entry(root / "elsewhere/korvel-test-stray.desktop", "Stray");
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
        std::ofstream(root / "notes.txt") << "plain text\n";
        std::ofstream(root / "notes.md") << "# Notes\n";
    }
};

const Apps& apps() {
    static Apps a;
    return a;
}

std::vector<ow::OpenWithHandler> ours(const std::vector<ow::OpenWithHandler>& all) {
    std::vector<ow::OpenWithHandler> out;
    for (const auto& h : all)
        if (h.app_bundle_path.rfind(apps().apps().string(), 0) == 0) out.push_back(h);
    return out;
}

}  // namespace

TEST(OpenWith, HandlersOfAFileAreListedOnceAndSortedByLowerCasedName) {
    const auto list = ours(ow::get_handlers((apps().root / "notes.txt").string()));
    ASSERT_EQ(list.size(), 5u);
    std::vector<std::string> names;
    for (const auto& h : list) names.push_back(h.display_name);
    // "Preview" and "preview" are equal in lower case: next to each other, in either order.
    EXPECT_EQ(names[0] == "preview" ? names[1] : names[0], "Preview");
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
              (std::vector<std::string>{"Terminal", "TextEdit", "Zeta Viewer"}));
    nlohmann::ordered_json j = list.back();
    EXPECT_EQ(j.dump(),
              nlohmann::ordered_json({{"appBundlePath", (apps().apps() / "korvel-test-zeta.desktop").string()},
                                      {"displayName", "Zeta Viewer"}})
                  .dump());
}

TEST(OpenWith, AHandlerThatNeedsATerminalIsListedOnlyWhenATerminalEmulatorIsThere) {
    const auto& a = apps();
    const std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
    const fs::path bin = a.root / "bin";
    fs::create_directories(bin);
    auto tui_listed = [&] {
        for (const auto& h : ours(ow::get_handlers((a.root / "notes.md").string())))
            if (h.display_name == "Tui Editor") return true;
        return false;
    };
    ::setenv("PATH", bin.c_str(), 1);
    EXPECT_FALSE(tui_listed()) << "no terminal emulator on PATH";
    std::ofstream(bin / "xterm") << "#!/bin/sh\n";
    fs::permissions(bin / "xterm", fs::perms::owner_all);
    EXPECT_TRUE(tui_listed()) << "xterm on PATH";
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(OpenWith, FileAndApplicationChecks) {
    const auto& a = apps();
    EXPECT_EQ(ow::validate_file_path((a.root / "notes.txt").string()), std::nullopt);
    EXPECT_EQ(ow::validate_file_path(a.root.path().string()), "Path is not a file");
    EXPECT_EQ(ow::validate_file_path((a.root / "missing.txt").string()),
              "Invalid file path: No such file or directory");
    EXPECT_EQ(ow::validate_handler_path((a.apps() / "korvel-test-zeta.desktop").string()), std::nullopt);
    EXPECT_EQ(ow::validate_handler_path((a.root / "missing.desktop").string()), "Application not found");
    EXPECT_EQ(ow::validate_handler_path(a.apps().string()), "Application path is not a file");
    EXPECT_EQ(ow::validate_handler_path((a.root / "notes.txt").string()), "Path is not a .desktop entry");
}

TEST(OpenWith, OpensTheFileWithARegisteredApplicationOnly) {
    const auto& a = apps();
    const std::string file = (a.root / "notes.txt").string();
    // A desktop entry outside the system's application folders is never run.
    try {
        ow::open_with(file, (a.root / "elsewhere/korvel-test-stray.desktop").string());
        FAIL() << "a stray desktop entry was launched";
    } catch (const korvel::Error& e) {
        EXPECT_STREQ(e.what(), "Application is not registered with the system");
    }
    ow::open_with(file, (a.apps() / "korvel-test-zeta.desktop").string());
    for (int i = 0; i < 100 && !fs::exists(a.marker()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(a.marker());
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, file);
}

TEST(OpenWith, SortingIsStableAndByBytesOfTheLowerCasedName) {
    std::vector<ow::OpenWithHandler> h = {{"1", "Éclair"}, {"2", "eclair"}, {"3", "Ab"}, {"4", "a"}, {"5", "ÉCLAIR"}};
    ow::sort_handlers(h);
    std::vector<std::string> order;
    for (auto& x : h) order.push_back(x.app_bundle_path);
    // "a" is a prefix of "ab"; "éclair" (é is two bytes above ASCII) sorts after "eclair"; equal keys keep order.
    EXPECT_EQ(order, (std::vector<std::string>{"4", "3", "2", "1", "5"}));
}

TEST(OpenWithProbe, OneEmptyFilePerExtension) {
    (void)apps();  // the test desktop entries, before GIO first reads the application folders
    korvel::testing::TempDir home{"korvel-probe-home"};
    const std::string md = ow::ensure_probe(home.path(), "  ..MD  ");
    EXPECT_EQ(md, (home.path() / "open-with-probes/probe.md").string());
    EXPECT_EQ(fs::file_size(md), 0u);
    std::ofstream(md) << "kept";  // a second call leaves the file as it is
    EXPECT_EQ(ow::ensure_probe(home.path(), "md"), md);
    EXPECT_EQ(fs::file_size(md), 4u);
    // The probe of an extension lists the applications of its type, although it is empty.
    EXPECT_EQ(ours(ow::get_handlers(ow::ensure_probe(home.path(), "TXT"))).size(), 5u);
    for (const std::string& bad :
         std::vector<std::string>{"tar.gz", "", "   ", ".", "a/b", "a\\b", std::string("a\0b", 3)}) {
        try {
            ow::ensure_probe(home.path(), bad);
            ADD_FAILURE() << bad;
        } catch (const korvel::Error& e) {
            EXPECT_STREQ(e.what(), "Invalid extension") << bad;
        }
    }
    // The home folder cannot hold the probes folder: the system's text.
    std::ofstream(home.path() / "file") << "x";
    try {
        ow::ensure_probe(home.path() / "file", "txt");
        ADD_FAILURE();
    } catch (const korvel::Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Failed to create open-with probes dir: ")) << e.what();
    }
}
