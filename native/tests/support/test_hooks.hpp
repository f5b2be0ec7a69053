#pragma once
// The named crash, pause and failure points (KORVEL_TEST_CRASH_AT, KORVEL_TEST_PAUSE_AT,
// KORVEL_TEST_FAIL_AT) are compiled into debug builds only, so that no build users run can be made to
// kill or stop itself from its environment. A case that needs one of them begins with
// KORVEL_NEEDS_TEST_HOOKS(): in any other build it is skipped, and its skip says why.
#include <gtest/gtest.h>

#ifdef KORVEL_DEBUG_BUILD
#define KORVEL_NEEDS_TEST_HOOKS() static_cast<void>(0)
#else
#define KORVEL_NEEDS_TEST_HOOKS() GTEST_SKIP() << "needs the crash, pause and failure points of a debug build"
#endif
