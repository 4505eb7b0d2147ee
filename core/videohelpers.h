// Small helpers of the job's video side: fractions of real numbers, display
// and pixel aspect, the output frame rate and its text, the output size
// after scaling and colour-kind names. No state; every division has a
// defined result for a zero divisor.
#pragma once

#include <cstdint>
#include <string>

class CTranscodeContext;

// A picture size and its display ratio.
struct AspectRatio {
  int32_t width = 0;
  int32_t height = 0;
  double ratio = 0;

  AspectRatio() = default;
  AspectRatio(int32_t w, int32_t h) : width(w), height(h) {}
  // ratio = num / den × width / height; width / height without a positive
  // numerator and denominator.
  void SetPixelAspect(int num, int den);
  // ratio = pixel aspect × width / height; width / height for a pixel
  // aspect that is not positive; 0 for a height of 0.
  void SetFromPixelAspect(double pixelAspect);
  // The pixel aspect of the display ratio (1.0 for a width of 0); with both
  // outputs the fraction, denominator at most 9999.
  double GetPixelAspect(int* num, int* den) const;
  // The display ratio; when it is not 0 and both outputs are given, its
  // fraction with a denominator of at most 9999.
  double GetDisplayAspect(int* num, int* den) const;
};

// The display aspect of a context's output: its size with its pixel
// aspect.
AspectRatio ContextAspect(const CTranscodeContext& ctx);

// The closest fraction to d whose numerator and denominator do not pass max.
void DoubleToFraction(double d, int max, int* num, int* den);
// A real number as a fraction with both parts at most kFractionLimit.
void GetFraction(double d, int* num, int* den);
constexpr int kFractionLimit = 9999;
// A frame rate as a real number; 0 for a zero denominator.
double GetFPS(int num, int den);

// A frame rate as the job writes it: "%d" for a denominator of 1, "%d/%d"
// for an odd one, else the quotient with three decimals.
std::string FormatFrameRateText(int num, int den);

// What the output size depends on, taken from the task: the first video
// stream and the task's own requested size (its flag 0x100).
struct OutputSizeInput {
  bool hasVideo = false;
  int streamWidth = 0, streamHeight = 0;
  int aspectNum = 0, aspectDen = 0;  // the stream's display aspect
  bool taskSizeSet = false;
  int taskWidth = 0, taskHeight = 0;
};
// The output size for the input and the video filter preferences. A
// display ratio with a zero part (a stream without a display aspect, an
// unset overall.video.arNum or arDen) is taken as the stream's width /
// height; without a stream size the base size stays.
void CalcOutputSizeFrom(const OutputSizeInput& in, int* width, int* height);
struct TaskItem;
// The output size of a task (0 x 0 without a video stream).
void CalcOutputSize(const TaskItem* task, int* width, int* height);

// "i420", "yv12", "yuy2", "bgr" for colour kinds 0 to 3, else "".
const char* GetColorFormatName(int colorKind);

// The output frame rate of a task: its first context's rate, else the frame
// filter's rate while it is on, else the task's own rate, else the first
// video stream's, else 25/1.
void GetOutputFrameRate(const TaskItem* task, int* num, int* den);
// That rate as FormatFrameRateText writes it, in one buffer per thread;
// null without a task.
const char* FormatFrameRate(const TaskItem* task);
// The output rate as a real number; 0 without a task.
double GetFrameRateFloat(const TaskItem* task);
// The output rate differs from the first video stream's (0 when that
// stream lacks a part) by 0.1 or more.
bool IsFrameRateChanged(const TaskItem* task);
