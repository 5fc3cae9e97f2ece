// The window's faces on a system without Tahoma and Verdana.
#pragma once

namespace sortbench::ui {

// Registers the Tahoma replacement of fonts-wine when it is installed, maps
// Tahoma and Verdana onto the DejaVu faces with Cyrillic otherwise, and makes
// Tahoma 11 px the application's font, which the message boxes use.
// Call once, after the application object exists.
void SetupFonts();

}  // namespace sortbench::ui
