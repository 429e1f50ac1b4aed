// A mouse for the Wayland tests: a virtual pointer of the compositor's seat that moves to
// a point of the layout and clicks the left button there, as a user's hand would.
//
//   pointer_client X Y WIDTH HEIGHT     (the point within a layout of WIDTH x HEIGHT)
#include "virtual_pointer.h"

#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {
zwlr_virtual_pointer_manager_v1* manager = nullptr;

void Global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kListener = {Global, GlobalRemove};

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: pointer_client X Y WIDTH HEIGHT\n");
        return 2;
    }
    const long x = std::atol(argv[1]), y = std::atol(argv[2]), w = std::atol(argv[3]), h = std::atol(argv[4]);
    if (x < 0 || y < 0 || w <= x || h <= y) {
        std::fprintf(stderr, "pointer_client: the point lies outside the layout\n");
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "pointer_client: no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kListener, nullptr);
    wl_display_roundtrip(display);
    if (!manager) {
        std::fprintf(stderr, "pointer_client: the compositor offers no virtual pointer\n");
        return 1;
    }
    zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, nullptr);
    wl_display_roundtrip(display);
    // The seat gains a pointer now; clients bind it before the first motion counts.
    Pause(200);
    constexpr uint32_t kLeftButton = 0x110; // BTN_LEFT
    zwlr_virtual_pointer_v1_motion_absolute(pointer, 1, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    Pause(150);
    zwlr_virtual_pointer_v1_button(pointer, 2, kLeftButton, 1);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    Pause(50);
    zwlr_virtual_pointer_v1_button(pointer, 3, kLeftButton, 0);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    Pause(100);
    wl_display_disconnect(display);
    return 0;
}
