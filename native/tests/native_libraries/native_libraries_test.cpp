// The libraries loaded on first use (lazy_libs): nothing is mapped before the first call, the first
// call of a library loads and binds all of its functions with the call's arguments intact, and
// variadic calls with floating-point arguments reach the real functions unchanged.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <curl/curl.h>
#include <git2.h>
#include <vips/vips.h>

#include "platform/lazy_libs/lazy_libs.hpp"
#include "services/thumbnails/thumbnails.hpp"

namespace ll = korvel::platform::lazy_libs;

namespace {

bool mapped(const std::string& file) {
    std::ifstream in("/proc/self/maps");
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find("/" + file) != std::string::npos;
}

// Runs `body` in a child of a process that has not yet called into any of the libraries, so that
// its first call is the one made here; the child's exit status says which check failed (0: all
// passed).
int in_fresh_child(int (*body)()) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

TEST(NativeLibraries, ALibraryIsMappedAndBoundByItsFirstCall) {
    ASSERT_FALSE(ll::loaded(ll::Library::Git2)) << "another test of this binary called into libgit2 first";
    EXPECT_EQ(in_fresh_child(+[] {
                  if (mapped(ll::file_name(ll::Library::Git2)) || mapped(ll::file_name(ll::Library::Curl))) return 1;
                  // Two arguments through the first, binding, call.
                  git_status_options opts;
                  opts.version = 0;
                  opts.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
                  if (git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION) != 0) return 2;
                  if (opts.version != GIT_STATUS_OPTIONS_VERSION || opts.show != GIT_STATUS_SHOW_INDEX_AND_WORKDIR)
                      return 3;
                  if (!ll::loaded(ll::Library::Git2) || !mapped(ll::file_name(ll::Library::Git2))) return 4;
                  // One library at a time.
                  if (ll::loaded(ll::Library::Curl) || mapped(ll::file_name(ll::Library::Curl))) return 5;
                  if (std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)).empty()) return 6;
                  if (!ll::loaded(ll::Library::Curl)) return 7;
                  return 0;
              }),
              0);
}

TEST(NativeLibraries, VariadicAndFloatingPointArgumentsReachTheLibrary) {
    korvel::services::thumbnails::init_vips();
    ASSERT_TRUE(ll::loaded(ll::Library::Vips));
    EXPECT_TRUE(mapped(ll::file_name(ll::Library::Vips)));
    VipsImage *black = nullptr, *grey = nullptr;
    ASSERT_EQ(vips_black(&black, 16, 8, "bands", 3, nullptr), 0);
    ASSERT_EQ(vips_linear1(black, &grey, 2.0, 18.25, nullptr), 0);
    EXPECT_EQ(vips_image_get_width(grey), 16);
    EXPECT_EQ(vips_image_get_height(grey), 8);
    EXPECT_EQ(grey->Bands, 3);
    double avg = 0;
    ASSERT_EQ(vips_avg(grey, &avg, nullptr), 0);
    EXPECT_DOUBLE_EQ(avg, 18.25);
    g_object_unref(grey);
    g_object_unref(black);
}

TEST(NativeLibraries, LoadingIsOnceAndAnswersTheSameEachTime) {
    std::string why = "untouched";
    EXPECT_TRUE(ll::load(ll::Library::Vips, &why));
    EXPECT_TRUE(ll::load(ll::Library::Vips, &why));
    EXPECT_EQ(why, "untouched");
    EXPECT_TRUE(std::string(ll::file_name(ll::Library::Vips)).starts_with("libvips.so."))
        << ll::file_name(ll::Library::Vips);
}
