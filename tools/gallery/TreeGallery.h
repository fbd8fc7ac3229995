#pragma once
// Pictures of a save pane with a sample tree, in each look the tree has.

#include <QString>

// Writes pane-*.png into `folder`; prints each path written.
void RenderTreeGallery(const QString& folder);
