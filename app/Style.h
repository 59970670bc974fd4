#pragma once

// The forms are laid out for an 8-point sans-serif font: make it the application's font.
void ApplyApplicationFont();
