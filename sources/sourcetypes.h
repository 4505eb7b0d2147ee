// The factory indexes of the two source families: the values of
// overall.audio.source and overall.video.source, which the transcode
// context chooses and the source factories turn into objects.
#pragma once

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
