#pragma once
// Start-up shared by both programs.

// In a Wayland session the programs run through XWayland, so staying on top, window
// shapes and hot keys keep working; call before the application object exists.
void PreferX11Platform();
