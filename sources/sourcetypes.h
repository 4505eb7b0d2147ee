// The factory indexes of the two source families: the values of
// overall.audio.source and overall.video.source, which the transcode
// context chooses and the source factories turn into objects.
#pragma once

#include <memory>

enum AudioSourceType : int {
  kAudioSrcDefault = 0,  // no decoder: the encoder reads the file itself
  kAudioSrcMPlayer = 1,
  kAudioSrcMEncoder = 2,
  kAudioSrcFFmpeg = 3,
  kAudioSrcWinamp = 4,
  kAudioSrcAvs = 5,
  kAudioSrcCapture = 6,
  kAudioSrcLame = 7,
  kAudioSrcFlac = 8,
  kAudioSrcWavPack = 9,
  kAudioSrcApe = 10,
  kAudioSrcWaveFile = 11,
  kAudioSrcWaveChannels = 12,
  kAudioSrcCD = 13,
};

enum VideoSourceType : int {
  kVideoSrcDefault = 0,  // no decoder: stream copy, or an encoder that reads the source itself
  kVideoSrcMEncoder = 1,
  kVideoSrcFFmpeg = 2,
  kVideoSrcVLC = 3,
  kVideoSrcAviSynth = 4,
  kVideoSrcWM = 5,
  kVideoSrcJM = 6,
  kVideoSrcAvi = 7,
  kVideoSrcCapture = 8,
  kVideoSrcFile = 9,
  kVideoSrcMPlayer = 11,
};

// The row of a source family's table (rows of a `type` field) for a type;
// null when it has none.
template <class Row>
const Row* FindSourceRow(const Row* rows, int count, int type) {
  for (int i = 0; i < count; ++i)
    if (rows[i].type == type) return &rows[i];
  return nullptr;
}

// The create function of a table row: a new T handed out as its family's
// base class.
template <class Base, class T>
std::unique_ptr<Base> MakeSource() {
  return std::make_unique<T>();
}
