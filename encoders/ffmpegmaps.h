// The maps between this program's codes and FFmpeg's names: container to
// FFmpeg format name, container to file extension, video format to video
// codec, audio format name to audio codec, and the raw PCM format of a
// sample size. The FFmpeg encoder, the FFmpeg muxer and the MEncoder
// command line share them.
#pragma once

#include <string>

class CSource;
struct TaskItem;

// The -f name for a ContainerFormat code: "rtp" while streaming over RTP,
// else videoenc.ffmpeg.format when set, else the code's own name
// ("rawvideo" for codes without one).
std::string GetFFmpegFormatName(int container);
// The extension of a container's file; codes without a container of their
// own take it from overall.video.format. The task is not consulted.
std::string GetContainerExt(int container, const TaskItem* task, bool audioOnly);
// The FFmpeg video codec of an overall.video.format index ("copy" while
// overall.video.copy is on); null when FFmpeg has none.
const char* GetFFmpegVideoCodec(int videoFormat);
// The FFmpeg audio codec of an audio format name (exact match); null when
// FFmpeg has none.
const char* GetFFmpegAudioCodec(const char* audioFormat);
// The -f name of raw PCM with the sample size of a WAV header: "u8" for 8
// bits (WAV's 8-bit samples are unsigned), "s24le" for 24, "s32le" for 32,
// "s16le" for 16 and any other size.
const char* GetFFmpegPcmFormat(int bitsPerSample);
// FFmpeg's input switches for raw PCM of that format on an inherited pipe:
// " -f <format> -ar <rate> -ac <channels> -i pipe:<fd>".
std::string FFmpegPcmPipeInput(const CSource& format, int fd);
