#pragma once
// Windows drawn below one device pixel per window unit (a scale under 100 %). Qt sizes and places
// such windows and maps the pointer into them, but its painter never draws smaller than one pixel
// per unit: every widget, Qt's own included, would paint at 100 % into its smaller place, cut off
// and leaving the rest unpainted. Once installed, each widget of such a window is painted at one
// pixel per unit into an image and that image is drawn shrunk into the widget's place, so the
// window looks like the 100 % window made smaller. GUI thread only.

class QApplication;

void InstallShrunkPainting(QApplication& app);
