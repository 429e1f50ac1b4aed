#pragma once
// The one ceiling on picture memory, checked by every reader before it allocates pixels.
#include <cstdint>

// Throws EOutOfResources when width x height pixels of bitsPerPixel would need more than
// 4 GiB or more than half of the memory the system reports available; also refuses
// non-positive or absurd dimensions. Frames counts several pictures of that size.
void CheckPixelBudget(int64_t width, int64_t height, int bitsPerPixel, int64_t frames = 1);

// Bytes the system reports available right now (MemAvailable on Linux).
int64_t AvailableMemoryBytes();

// Tests may lower the ceiling; 0 restores the default.
void SetPixelBudgetOverrideForTests(int64_t maxBytes);
