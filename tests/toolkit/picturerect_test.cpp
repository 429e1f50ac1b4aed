#include "imaging/geometry.h"
#include "imaging/picturerect.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>

TEST(MulDiv, RoundsHalfAwayFromZeroWithWideProduct)
{
    const struct {
        int a, b, c, r;
    } cases[] = {
        {3, 50, 100, 2},      {49, 1, 100, 0},      {1, 1, 2, 1},         {-1, 1, 2, -1},
        {3, 150, 100, 5},     {800, 400, 600, 533}, {600, 400, 800, 300}, {5, 5, 0, -1},
        {2147483647, 2, 2, 2147483647},              {-7, 3, -2, 11},      {7, -3, 2, -11},
        {100000, 100000, 100000, 100000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
}

TEST(ExtendedPrecision, FourThirdsTimesThreeHundredIsJustBelowFourHundred)
{
    double a = 800.0 / 600.0;
    EXPECT_EQ(ExtendedMulTrunc(300, a), 399);
    EXPECT_EQ(EmulatedExtendedMulTrunc(300, a), 399);
    EXPECT_EQ(ExtendedDivTrunc(404, a), 303);
    EXPECT_EQ(EmulatedExtendedDivTrunc(404, a), 303);
}

TEST(ExtendedPrecision, EmulationMatchesX87OnRandomShapes)
{
    if (std::numeric_limits<long double>::digits != 64)
        GTEST_SKIP() << "long double is not the x87 type here; nothing to compare with";
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> side(1, 20000);
    for (int i = 0; i < 200000; ++i) {
        int w = side(rng), h = side(rng), n = side(rng);
        double a = double(w) / double(h);
        ASSERT_EQ(EmulatedExtendedMulTrunc(n, a), int64_t(std::trunc((long double)n * (long double)a))) << n << " " << w << "/" << h;
        ASSERT_EQ(EmulatedExtendedDivTrunc(n, a), int64_t(std::trunc((long double)n / (long double)a))) << n << " " << w << "/" << h;
    }
}

struct ZoomCase {
    int pw, ph, cw, ch, zoom;
    bool stretch, proportional;
    THAlign h;
    TVAlign v;
    TRect expected;
};

TEST(ZoomAlignRect, Table)
{
    const ZoomCase cases[] = {
        {800, 600, 400, 400, 100, false, true, ihCenter, ivCenter, {0, 50, 400, 350}},
        {800, 600, 1000, 700, 50, false, true, ihRight, ivBottom, {600, 400, 1000, 700}},
        {800, 600, 404, 300, 100, true, true, ihLeft, ivTop, {0, 0, 399, 300}},
        {3, 3, 100, 100, 50, false, false, ihLeft, ivTop, {0, 0, 2, 2}},
        {49, 49, 100, 100, 1, false, false, ihLeft, ivTop, {0, 0, 0, 0}},
        {49, 49, 100, 80, 1, true, false, ihCenter, ivBottom, {0, 0, 100, 80}},
        {10, 20, 300, 200, 300, true, false, ihRight, ivBottom, {0, 0, 300, 200}},
        {100, 50, 400, 400, 100, true, true, ihLeft, ivTop, {0, 0, 400, 200}},
        {500, 500, 300, 200, 100, false, true, ihLeft, ivTop, {0, 0, 200, 200}},
        {400, 10, 397, 100, 100, false, false, ihCenter, ivTop, {-1, 0, 399, 10}},
        {400, 300, 200, 100, 100, false, false, ihRight, ivBottom, {-200, -200, 200, 100}},
        {0, 0, 50, 60, 100, false, true, ihLeft, ivTop, {0, 0, 0, 0}},
        {0, 0, 50, 60, 100, true, true, ihLeft, ivTop, {0, 0, 50, 60}},
        {100, 100, 50, 60, 100, false, true, ihCenter, ivCenter, {0, 5, 50, 55}},
    };
    for (const auto& c : cases) {
        ZoomAlignInput in;
        in.pictureWidth = c.pw;
        in.pictureHeight = c.ph;
        in.clientWidth = c.cw;
        in.clientHeight = c.ch;
        in.zoom = c.zoom;
        in.stretch = c.stretch;
        in.proportional = c.proportional;
        in.hAlign = c.h;
        in.vAlign = c.v;
        TRect r = ZoomAlignPictureRect(in);
        EXPECT_EQ(r, c.expected) << c.pw << "x" << c.ph << " in " << c.cw << "x" << c.ch << " zoom " << c.zoom
                                 << " -> " << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
    }
}

TEST(ImageControlRect, Table)
{
    const struct {
        int pw, ph, cw, ch;
        bool stretch, proportional, center;
        TRect expected;
    } cases[] = {
        {800, 600, 404, 300, true, true, false, {0, 0, 399, 300}},
        {100, 50, 400, 400, true, true, false, {0, 0, 400, 200}},
        {50, 50, 300, 200, true, true, false, {0, 0, 200, 200}},
        {30, 20, 300, 200, false, true, false, {0, 0, 30, 20}},
        {100, 200, 301, 200, false, false, true, {100, 0, 200, 200}},
        {0, 0, 301, 200, true, true, false, {0, 0, 301, 200}},
        {0, 0, 301, 200, false, true, false, {0, 0, 0, 0}},
        {400, 300, 200, 100, false, false, true, {-100, -100, 300, 200}},
        {512, 413, 404, 300, true, true, false, {0, 0, 371, 300}},
    };
    for (const auto& c : cases) {
        ImageRectInput in{c.pw, c.ph, c.cw, c.ch, c.stretch, c.proportional, c.center};
        TRect r = ImageControlPictureRect(in);
        EXPECT_EQ(r, c.expected) << c.pw << "x" << c.ph << " in " << c.cw << "x" << c.ch << " -> " << r.Left << ","
                                 << r.Top << "," << r.Right << "," << r.Bottom;
    }
}
