// Stand-in for the SDL preview renderer until it is built: no preview
// window is open. The frames the notification hub hands on and the stops
// are counted (any thread).
#pragma once

struct PreviewFrame;

void PutPreviewFrame(const PreviewFrame* frame);
void StopPreviewThread();

int PreviewFramesPut();
int PreviewStops();
void ClearPreviewCounts();
