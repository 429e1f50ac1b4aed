#pragma once
// Buffers for whole pictures and whole files. On this kind of machine a page fault costs
// tens of microseconds, so a 72 MB buffer touched page by page spends more time in the
// kernel than decoding takes; large buffers ask for huge pages instead.
#include <QByteArray>
#include <QImage>

// Asks the kernel to back the whole 2 MB blocks inside [data, data + bytes) with huge
// pages. Must come before the memory is first touched; harmless where unsupported.
void AdviseHugePages(void* data, size_t bytes);

// An uninitialised image, as QImage(width, height, format) gives, whose pixels sit on
// huge pages when large. Null when the memory cannot be had. A large image's buffer, once
// released, is kept for two seconds for the next image of the same size.
QImage NewLargeImage(int width, int height, QImage::Format format);

// An uninitialised byte array of the given size, advised for huge pages when large.
QByteArray NewLargeByteArray(qsizetype size);

// Bytes of released image buffers kept for reuse right now.
size_t RecycledLargeBufferBytes();
