#pragma once
// The sway session of scripts/wayland_session.sh, which the tests that need it look for.
#include <QtGlobal>
#include <gtest/gtest.h>

#define REQUIRE_WAYLAND_BED()                                                                          \
    do {                                                                                             \
        if (qEnvironmentVariableIsEmpty("ORVANE_WAYLAND_BED") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) \
            GTEST_SKIP() << "no Wayland test session (scripts/wayland_session.sh starts one); skipping"; \
    } while (0)
