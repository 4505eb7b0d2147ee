// The command lines of the x264, CUDA and JM encoders, pinned row by row on
// the shipped preference defaults with a PAL source: rate modes, passes,
// the switch tables, threads, filters, input description and output.
#include "core/childprocess.h"
#include "encoders/cudaencoder.h"
#include "encoders/jmencoder.h"
#include "h264fixture.h"

#include <gtest/gtest.h>

namespace {

// Shared by the x264, CUDA and JM tests below. The tables go through RunTable; tests that need
// other inputs or compare only part of a line build the encoder themselves with Make and Prepare.
class H264Golden : public EncoderLineTest {
 protected:
  // Every row on a fresh encoder of the index fed frames over a pipe.
  void RunTable(int index, const GoldenRow* rows, size_t count) {
    // The rows arrive as a pointer, which no longer knows the array's length, so the count has to
    // travel with it.
    RunGoldenRows(index, kContainerNone, nullptr, rows, count);
  }
};

// The x264 line's fixed head and the PAL input description.
#define X264_HEAD "\"codecs\\x264.exe\"  --no-progress"
// Begins with a blank although the rows end the thread switch with one too. The user's own options
// belong between the two: they are empty in most rows, which leaves a double blank, and the row
// with --aq-mode 2 fills the gap. A whole frame rate is written as 25, not as 25/1.
#define PAL_IN " --input-res 720x576 --fps 25 --input-csp i420"
// The macros in $(...) stay unexpanded in the encoder's line, so they are expected literally. The
// pixel aspect follows from a 4:3 picture of 720x576: (4/3) / (720/576) = 16/15.
#define ABR " --psy-rd 1:0 --bitrate $(VideoBitrate) --qcomp 0.6 --sar 16:15"
// Rows that put something between these two switches, such as --video-filter, or that lose
// --bframes, as baseline does, spell the preset out instead of using this macro.
#define PRESET " --preset medium --bframes 3"
// Every table of a line without a preset at its defaults (last pass).
#define NO_PRESET_HEAD X264_HEAD " --b-pyramid normal"
// Expected in the last pass only: the first-pass rows without a preset go straight from the head
// to the motion switches.
#define SIGNAL " --aq-strength 1.0"
// The order matters for the first pass of two, which can enter this table further down: at
// --subme, which drops --ref, or at --me, which drops --ref and the usual --subme.
#define MOTION " --ref 3 --subme 7 --me hex --merange 16"
// This order holds when no profile is chosen. The main and high rows list much the same switches
// in another order and so write them out.
#define HIGH " --bframes 3 --trellis 1 --weightb --direct spatial --mixed-refs --8x8dct"

// A row with nullptr for its setup runs on the defaults. A row with nullptr for its line asks for
// a pass that the rate mode does not have, such as pass 3 of two or pass 2 of one.
TEST_F(H264Golden, X264) {
  const GoldenRow rows[] = {
      {"defaults", nullptr, X264_HEAD PRESET ABR " --threads 4 " PAL_IN " -o \"$(DestFile)\" -"},
      {"constant quality 70 gives a rate factor of 15",
       [](CVideoEncoder*, TestJob&) {
         // Mode 1 replaces both --bitrate and --qcomp by --crf. The scales run against each other:
         // quality rises with its number, while a lower rate factor means a better picture.
         SetPrefInt("overall.video.mode", 1);
         SetPrefInt("overall.video.quality", 70);
       },
       X264_HEAD PRESET " --psy-rd 1:0 --crf 15 --sar 16:15 --threads 4 " PAL_IN " -o \"$(DestFile)\" -"},
      {"constant bitrate with a buffer",
       [](CVideoEncoder*, TestJob&) {
         // Mode 2 ties the peak to the average by giving $(VideoBitrate) for both, and sets
         // --ratetol and --qcomp to 0, so the default of 0.6 does not show here.
         SetPrefInt("overall.video.mode", 2);
         SetPrefInt("videoenc.x264.vbv_bufsize", 2000);
       },
       X264_HEAD PRESET " --psy-rd 1:0 --bitrate $(VideoBitrate) --vbv-maxrate $(VideoBitrate) --ratetol 0 --qcomp 0"
                   " --vbv-bufsize 2000 --sar 16:15 --threads 4 " PAL_IN " -o \"$(DestFile)\" -"},
      {"average bitrate with the VBV switches",
       [](CVideoEncoder*, TestJob&) {
         // With an average bitrate the peak comes from the preference, as a plain number, and no
         // --ratetol is written.
         SetPrefInt("videoenc.x264.vbv_maxrate", 1500);
         SetPrefInt("videoenc.x264.vbv_bufsize", 3000);
         // The preference is an integer percentage: 75 is written as 0.75.
         SetPrefInt("videoenc.x264.qcomp", 75);
       },
       X264_HEAD PRESET " --psy-rd 1:0 --bitrate $(VideoBitrate) --qcomp 0.75 --vbv-maxrate 1500 --vbv-bufsize 3000"
                   " --sar 16:15 --threads 4 " PAL_IN " -o \"$(DestFile)\" -"},
      {"two passes, first: statistics, automatic threads, output discarded",
       [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.video.mode", 3); },
       X264_HEAD PRESET ABR " --threads auto " PAL_IN " --stats \"$(PassLogFile)\" --pass 1 -o NUL -"},
      {"two passes, second",
       [](CVideoEncoder* e, TestJob&) {
         // The pass is set on the encoder, the number of passes by the mode. Pass 2 of mode 3 is
         // the last one, so it gets a counted number of threads and the real output file, where
         // the first pass has --threads auto and NUL.
         SetPrefInt("overall.video.mode", 3);
         e->pass = 2;
       },
       X264_HEAD PRESET ABR " --threads 4 " PAL_IN " --stats \"$(PassLogFile)\" --pass 2 -o \"$(DestFile)\" -"},
      {"three passes, first",
       [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.video.mode", 4); },
       X264_HEAD PRESET ABR " --threads auto " PAL_IN " --stats \"$(PassLogFile)\" --pass 1 -o NUL -"},
      {"three passes, second refines the statistics and discards the output",
       [](CVideoEncoder* e, TestJob&) {
         // The encoder's pass number is not x264's. The middle pass becomes --pass 3, which reads
         // the statistics and writes them anew; as it is not the last, it keeps --threads auto and
         // the NUL output.
         SetPrefInt("overall.video.mode", 4);
         e->pass = 2;
       },
       X264_HEAD PRESET ABR " --threads auto " PAL_IN " --stats \"$(PassLogFile)\" --pass 3 -o NUL -"},
      {"three passes, third writes the output",
       [](CVideoEncoder* e, TestJob&) {
         // The last of three passes becomes --pass 2, which reads the statistics without updating
         // them. Passes 1, 2, 3 of the encoder are thus 1, 3, 2 for x264.
         SetPrefInt("overall.video.mode", 4);
         e->pass = 3;
       },
       X264_HEAD PRESET ABR " --threads 4 " PAL_IN " --stats \"$(PassLogFile)\" --pass 2 -o \"$(DestFile)\" -"},
      {"a pass beyond two passes", [](CVideoEncoder* e, TestJob&) {
         // Mode 3 ends with pass 2, so there is no line to expect for pass 3.
         SetPrefInt("overall.video.mode", 3);
         e->pass = 3;
       },
       nullptr},
      {"a second pass of one", [](CVideoEncoder* e, TestJob&) { e->pass = 2; }, nullptr},
      {"one pass on the statistics of an earlier run",
       [](CVideoEncoder*, TestJob&) { SetPrefString("videoenc.x264.usePassLogFile", "/old stats/x.log"); },
       X264_HEAD PRESET ABR " --threads 4 " PAL_IN " --stats \"/old stats/x.log\" --pass 2 -o \"$(DestFile)\" -"},
      {"no preset: every table",
       [](CVideoEncoder*, TestJob&) { SetPrefInt("videoenc.x264.preset", 0); },
       NO_PRESET_HEAD SIGNAL MOTION HIGH ABR " --threads 4 " PAL_IN " -o \"$(DestFile)\" -"},
      {"no preset, first pass of two: motion table in full",
       [](CVideoEncoder*, TestJob&) {
         // Preset 0 means no --preset switch, and the values a preset would have supplied are
         // written one by one.
         SetPrefInt("videoenc.x264.preset", 0);
         SetPrefInt("overall.video.mode", 3);
         // Turbo 0 keeps the motion table whole in the first pass, --ref included. The
         // --aq-strength switch is absent even so, which shows that turbo does not govern it.
         SetPrefInt("videoenc.x264.turbo", 0);
       },
       NO_PRESET_HEAD MOTION HIGH ABR " --threads auto " PAL_IN " --stats \"$(PassLogFile)\" --pass 1 -o NUL -"},
      {"no preset, fast first pass: from the subpixel row",
       [](CVideoEncoder*, TestJob&) {
         // Turbo stays at its default here, unlike in the rows before and after. The first pass
         // then enters the motion table at --subme, so only --ref 3 is lost.
         SetPrefInt("videoenc.x264.preset", 0);
         SetPrefInt("overall.video.mode", 3);
       },
       NO_PRESET_HEAD " --subme 7 --me hex --merange 16" HIGH ABR " --threads auto " PAL_IN
                      " --stats \"$(PassLogFile)\" --pass 1 -o NUL -"},
      {"no preset, fastest first pass: from the search row, subpixel 1",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("videoenc.x264.preset", 0);
         SetPrefInt("overall.video.mode", 3);
         // Turbo 2 enters the table at --me and adds --subme 1 behind it, in place of the 7 it has
         // skipped.
         SetPrefInt("videoenc.x264.turbo", 2);
       },
       NO_PRESET_HEAD " --me hex --merange 16 --subme 1" HIGH ABR " --threads auto " PAL_IN
                      " --stats \"$(PassLogFile)\" --pass 1 -o NUL -"},
      {"no preset, baseline",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("videoenc.x264.preset", 0);
         // Baseline has neither B-frames nor CABAC, so both are switched off explicitly. Switches
         // that depend on them or on higher profiles, such as --weightb, --trellis and --8x8dct,
         // leave the line.
         SetPrefInt("videoenc.x264.profile", 1);
       },
       X264_HEAD " --profile baseline --b-pyramid normal" SIGNAL MOTION " --bframes 0 --no-cabac" ABR
            " --threads 4 " PAL_IN " -o \"$(DestFile)\" -"},
      {"no preset, main",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("videoenc.x264.preset", 0);
         // Main allows B-frames and CABAC but not the 8x8 transform, so --8x8dct is the one switch
         // missing compared with the row without a profile.
         SetPrefInt("videoenc.x264.profile", 2);
       },
       X264_HEAD " --profile main --b-pyramid normal" SIGNAL MOTION
            " --bframes 3 --direct spatial --mixed-refs --trellis 1 --weightb" ABR " --threads 4 " PAL_IN
            " -o \"$(DestFile)\" -"},
      {"no preset, high: all partitions and the 8x8 transform, then the main table",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("videoenc.x264.preset", 0);
         // High puts --partitions all and --8x8dct in front of the switches that main gets; the
         // rest of the line is the same apart from the profile's name.
         SetPrefInt("videoenc.x264.profile", 3);
       },
       X264_HEAD " --profile high --b-pyramid normal" SIGNAL MOTION
            " --partitions all --8x8dct --bframes 3 --direct spatial --mixed-refs --trellis 1 --weightb" ABR
            " --threads 4 " PAL_IN " -o \"$(DestFile)\" -"},
      {"a preset with baseline leaves the B-frames to the profile",
       [](CVideoEncoder*, TestJob&) { SetPrefInt("videoenc.x264.profile", 1); },
       X264_HEAD " --profile baseline --preset medium" ABR " --threads 4 " PAL_IN " -o \"$(DestFile)\" -"},
      {"tables with their switches turned",
       [](CVideoEncoder*, TestJob&) {
         // Tune and nalhrd are indices into lists of names, here touhou and cbr, while the level
         // goes out as the number it is: 41.
         SetPrefInt("videoenc.x264.tune", 7);
         SetPrefInt("videoenc.x264.nalhrd", 2);
         SetPrefInt("videoenc.x264.weight_p", 1);
         SetPrefInt("videoenc.x264.level", 41);
         SetPrefInt("videoenc.x264.keyint", 250);
         // Switches that x264 has on by default appear only when turned off, in their negative
         // form: 0 gives --no-dct-decimate, and likewise --no-deblock, --no-cabac and --no-psy
         // below.
         SetPrefInt("videoenc.x264.dct_decimate", 0);
         SetPrefInt("videoenc.x264.aud", 1);
         SetPrefInt("videoenc.x264.deblock", 0);
         SetPrefInt("videoenc.x264.slices", 4);
         SetPrefInt("videoenc.x264.cabac", 0);
         // Besides adding --no-psy, this removes the --psy-rd 1:0 that the other rows with a
         // preset carry, which is why the ABR macro cannot be used here.
         SetPrefInt("videoenc.x264.psy", 0);
       },
       X264_HEAD " --preset medium --tune touhou --nal-hrd cbr --weightp 1 --level 41 --keyint 250 --no-dct-decimate"
            " --aud --no-deblock --slices 4 --bframes 3 --no-cabac --no-psy --bitrate $(VideoBitrate) --qcomp 0.6"
            " --sar 16:15 --threads 4 " PAL_IN " -o \"$(DestFile)\" -"},
      {"loop filter strength and threshold",
       [](CVideoEncoder*, TestJob&) {
         // The two values share one switch, --deblock alpha:beta, hence -2:1. At their defaults
         // the switch is not written at all.
         SetPrefInt("videoenc.x264.deblockAlpha", -2);
         SetPrefInt("videoenc.x264.deblockBeta", 1);
       },
       X264_HEAD PRESET " --psy-rd 1:0 --deblock -2:1 --bitrate $(VideoBitrate) --qcomp 0.6 --sar 16:15 --threads 4 "
                   PAL_IN " -o \"$(DestFile)\" -"},
      {"cropping in the encoder: the margins cut from the source, no scaling",
       [](CVideoEncoder* e, TestJob&) {
         // Without this flag the encoder's line carries no --video-filter; the filters are then
         // not its business.
         e->filterInEncoder = true;
         SetPrefInt("videofilter.crop.mode", 1);
         // The preferences give an offset and a size, x264 wants four margins. From 720x576 that
         // leaves 720 - 8 - 704 = 8 on the right and 576 - 2 - 570 = 4 at the bottom:
         // crop:8,2,8,4.
         SetPrefInt("videofilter.crop.left", 8);
         SetPrefInt("videofilter.crop.top", 2);
         SetPrefInt("videofilter.crop.width", 704);
         SetPrefInt("videofilter.crop.height", 570);
       },
       X264_HEAD " --preset medium --video-filter crop:8,2,8,4 --bframes 3" ABR " --threads 4 " PAL_IN
                        " -o \"$(DestFile)\" -"},
      {"cropped and scaled: the cropped size is compared with the output",
       [](CVideoEncoder* e, TestJob&) {
         e->filterInEncoder = true;
         SetPrefInt("videofilter.scale.enabled", 1);
         // Crop and resize are joined by a slash in the order they are applied. The output of
         // 352x288 is a quarter of the cropped 704x576, and the small picture brings the automatic
         // threads from 4 down to 3.
         SetPrefInt("videofilter.scale.width", 352);
         SetPrefInt("videofilter.scale.height", 288);
         SetPrefInt("videofilter.crop.mode", 1);
         SetPrefInt("videofilter.crop.left", 8);
         SetPrefInt("videofilter.crop.width", 704);
         SetPrefInt("videofilter.crop.height", 576);
       },
       X264_HEAD " --preset medium --video-filter crop:8,0,8,0/resize:352,288 --bframes 3" ABR " --threads 3 " PAL_IN
                        " -o \"$(DestFile)\" -"},
      {"scaled without cropping",
       [](CVideoEncoder* e, TestJob&) {
         e->filterInEncoder = true;
         // Only the switch is turned on, so the size is the default of 640x480. That is still
         // about three quarters of the source's area, and the thread count stays at 4.
         SetPrefInt("videofilter.scale.enabled", 1);
       },
       X264_HEAD " --preset medium --video-filter resize:640,480 --bframes 3" ABR " --threads 4 " PAL_IN " -o \"$(DestFile)\" -"},
      {"nothing to filter at the source's size",
       [](CVideoEncoder* e, TestJob&) { e->filterInEncoder = true; },
       X264_HEAD PRESET ABR " --threads 4 " PAL_IN " -o \"$(DestFile)\" -"},
      {"the user's own options",
       [](CVideoEncoder*, TestJob&) { SetPrefString("videoenc.x264.options", "--aq-mode 2"); },
       X264_HEAD PRESET ABR " --threads 4 --aq-mode 2" PAL_IN " -o \"$(DestFile)\" -"},
      {"the source file read by x264 itself, no context",
       [](CVideoEncoder* e, TestJob& job) {
         // Without the pipe the line ends in the source file's name instead of the dash for
         // standard input.
         e->videoPipe = false;
         // The pixel aspect comes with the context, so --sar is missing from this line while the
         // size and rate remain.
         job.task.contexts[0] = nullptr;
       },
       X264_HEAD PRESET " --psy-rd 1:0 --bitrate $(VideoBitrate) --qcomp 0.6 --threads 4 " PAL_IN
                   " -o \"$(DestFile)\" \"$(SourceFile)\""},
  };
  // std::size takes the count from the array itself, so a new row is run without a number to
  // adjust.
  RunTable(kVideoEncX264, rows, std::size(rows));
}

// The thread switch: a user's count as it is, automatic counts by the
// processors, the output's size and the preset, shared among parallel jobs.
TEST_F(H264Golden, X264Threads) {
  struct Row {
    const char* name;
    // A user count of 0 stands for automatic. The other columns vary one influence at a time
    // around the plain case of one job, full size and a single pass.
    int processors, workers, user, outWidth, preset, mode, pass;
    // The blanks on both sides are part of the search text: without the last one, --threads 1
    // would also be found in --threads 12.
    const char* threads;
  } rows[] = {
      {"a user's single thread", 8, 1, 1, 720, 5, 0, 1, " --threads 1 "},
      {"a user's count in a first pass", 8, 1, 6, 720, 5, 3, 1, " --threads 6 "},
      {"automatic in a first pass", 8, 1, 0, 720, 5, 3, 1, " --threads auto "},
      {"one processor", 1, 1, 0, 720, 5, 0, 1, " --threads 1 "},
      {"two processors at full size", 2, 1, 0, 720, 5, 0, 1, " --threads 4 "},
      {"two processors, an output a quarter of the source", 2, 1, 0, 360, 5, 0, 1, " --threads 3 "},
      {"four processors with a slow preset", 4, 1, 0, 720, 7, 0, 1, " --threads 5 "},
      {"eight processors", 8, 1, 0, 720, 5, 0, 1, " --threads 12 "},
      {"eight processors shared by two jobs", 8, 2, 0, 720, 5, 0, 1, " --threads 7 "},
      {"a user's count is not shared", 8, 2, 6, 720, 5, 0, 1, " --threads 6 "},
  };
  for (const Row& r : rows) {
    // Comes before the settings, so that each row starts from the same state and not from the
    // preferences of the row before it.
    Reset();
    // Overrides the count of the machine that runs the test, on which the automatic numbers would
    // otherwise depend.
    g_coreContext.systemInfo.processorCount = r.processors;
    // Two jobs on eight processors get 7 threads each, not half of 12; a count given by the user
    // ignores this value.
    g_coreContext.activeWorkers = r.workers;
    SetPrefInt("videoenc.x264.threads", r.user);
    SetPrefInt("videoenc.x264.preset", r.preset);
    SetPrefInt("overall.video.mode", r.mode);
    // Scaling is on in every row, but a width of 720 gives the source's own size. Only the row
    // with 360 really makes the picture smaller.
    SetPrefInt("videofilter.scale.enabled", 1);
    SetPrefInt("videofilter.scale.width", r.outWidth);
    // Keeps the shape of 720x576. The product has to come first: 360 * 576 / 720 is 288, whereas
    // 360 / 720 in integers would be 0.
    SetPrefInt("videofilter.scale.height", r.outWidth * 576 / 720);
    TestJob job;
    PalSource(job);
    // Declared after the job, so it is destroyed first and the task it was prepared on outlives
    // it.
    std::unique_ptr<CVideoEncoder> e = Make(kVideoEncX264);
    e->pass = r.pass;
    // The command line is read only after Prepare has succeeded. A failure ends the whole test,
    // unlike a wrong thread count, which lets the next rows run.
    ASSERT_TRUE(e->Prepare(&job.task)) << r.name;
    EXPECT_NE(std::string::npos, e->commandLine.find(r.threads)) << r.name << ": " << e->commandLine;
    Forget(e.get());
  }
}

// The raw input's description: sizes, rates, colour kinds, field order;
// and the old command line that gives the size after the input.
TEST_F(H264Golden, X264Input) {
  struct Row {
    const char* name;
    // The colour kind, rate and field order go into the frame format; interlace and legacy are
    // preferences. The field order shows in the line only together with interlace 1, as --tff for
    // 't' or --bff for 'b'.
    int colorKind, fpsNum, fpsDen, interlace, fieldOrder, legacy;
    // Only the end of the line is compared, so changes to the rate or motion switches do not touch
    // these rows. The last row reaches back to --threads to show that nothing is described before
    // -o.
    const char* tail;
  } rows[] = {
      {"NTSC rate", kColorI420, 30000, 1001, 0, 'p', 0,
       " --input-res 720x576 --fps 30000/1001 --input-csp i420 -o \"$(DestFile)\" -"},
      {"yv12", kColorYV12, 25, 1, 0, 'p', 0, " --input-res 720x576 --fps 25 --input-csp yv12 -o \"$(DestFile)\" -"},
      {"yuy2", kColorYUY2, 25, 1, 0, 'p', 0, " --input-res 720x576 --fps 25 --input-csp yuy2 -o \"$(DestFile)\" -"},
      {"bgr", kColorBGR24, 25, 1, 0, 'p', 0, " --input-res 720x576 --fps 25 --input-csp bgr -o \"$(DestFile)\" -"},
      {"raw blocks name no colour space", kColorRawBlocks, 25, 1, 0, 'p', 0,
       " --input-res 720x576 --fps 25 -o \"$(DestFile)\" -"},
      {"interlaced, top field first", kColorI420, 25, 1, 1, 't', 0,
       " --input-res 720x576 --fps 25 --input-csp i420 --tff -o \"$(DestFile)\" -"},
      {"interlaced, bottom field first", kColorI420, 25, 1, 1, 'b', 0,
       " --input-res 720x576 --fps 25 --input-csp i420 --bff -o \"$(DestFile)\" -"},
      {"the old command line", kColorI420, 30000, 1001, 0, 'p', 1,
       " --threads 4  -o \"$(DestFile)\" - 720x576 --fps 30000/1001"},
  };
  for (const Row& r : rows) {
    Reset();
    SetPrefInt("overall.video.interlace", r.interlace);
    SetPrefInt("videoenc.x264.legacy", r.legacy);
    TestJob job;
    PalSource(job);
    // A copy of the PAL description, changed field by field; what the row does not name, such as
    // the size, stays as it was.
    VideoFormatInfo v = PalFrames();
    v.colorKind = r.colorKind;
    v.fpsNum = r.fpsNum;
    v.fpsDen = r.fpsDen;
    v.fieldOrder = r.fieldOrder;
    std::unique_ptr<CVideoEncoder> e = Make(kVideoEncX264);
    // Frames over the pipe make the line end in a dash, the input name that the tails expect.
    e->videoPipe = true;
    // The format has to be known before Prepare, which builds the line from it.
    ASSERT_TRUE(e->SetFormat(&v, nullptr));
    ASSERT_TRUE(e->Prepare(&job.task)) << r.name;
    const std::string& line = e->commandLine;
    const std::string tail = r.tail;
    // Guards the subtraction below: the sizes are unsigned, so a line shorter than the tail would
    // wrap to a huge position and make substr throw.
    ASSERT_GE(line.size(), tail.size()) << r.name;
    EXPECT_EQ(tail, line.substr(line.size() - tail.size())) << r.name << ": " << line;
    Forget(e.get());
  }
  // The old line names neither the progress switch nor the psycho-visual
  // tuning; its head drops the measurements instead.
  Reset();
  // This part gives the encoder no frame format and no pipe. The line therefore ends in the source
  // file's name, with no size or rate behind it, unlike the last row of the table.
  SetPrefInt("videoenc.x264.legacy", 1);
  TestJob job;
  PalSource(job);
  std::unique_ptr<CVideoEncoder> e = Make(kVideoEncX264);
  ASSERT_TRUE(e->Prepare(&job.task));
  // Compared in full, since what is missing matters here: no --preset, no --b-pyramid and no
  // --input-res. Without a preset switch the signal, motion and B-frame values are all written
  // out.
  EXPECT_EQ("\"codecs\\x264.exe\"  --no-psnr --no-ssim --aq-strength 1.0 --ref 3 --subme 7 --me hex"
            " --merange 16" HIGH " --bitrate $(VideoBitrate) --qcomp 0.6 --sar 16:15 --threads 4  -o \"$(DestFile)\""
            " \"$(SourceFile)\"",
            e->commandLine);
  Forget(e.get());
}

// Modes with several passes have no line here, nor has a second pass. In the others -rc tells the
// rate mode, and -darw and -darh give the picture's shape as 4:3, not as a pixel aspect like
// x264's --sar.
TEST_F(H264Golden, Cuda) {
  const GoldenRow rows[] = {
      {"defaults",
       nullptr,
       "\"codecs\\cudaenc.exe\" -i - -o \"$(DestFile)\" -iw 720 -ih 576 -fpsnum 25 -fpsden 1 -preset -1 -deblock "
       " -pinterval 3 -darw 4 -darh 3 -rc 1 -abit $(VideoBitrate)"},
      {"constant quality, two B-frames give a P-interval of 3",
       [](CVideoEncoder*, TestJob&) {
         // Constant quality is -rc 0 and takes the -abit switch away with it.
         SetPrefInt("overall.video.mode", 1);
         // The P-interval counts from one P-frame to the next, so it is the number of B-frames
         // plus one: 2 gives 3 here, and 0 gives 1 in the following row.
         SetPrefInt("videoenc.cuda264.bframes", 2);
       },
       "\"codecs\\cudaenc.exe\" -i - -o \"$(DestFile)\" -iw 720 -ih 576 -fpsnum 25 -fpsden 1 -preset -1 -deblock "
       " -pinterval 3 -darw 4 -darh 3 -rc 0"},
      {"every switch turned, a peak rate",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("videoenc.cuda264.profile", 2);
         // The program counts its presets from one lower: 3 is written as -preset 2, and the -1 of
         // the other rows is the preference's 0.
         SetPrefInt("videoenc.cuda264.preset", 3);
         SetPrefInt("videoenc.cuda264.level", 41);
         SetPrefInt("videoenc.cuda264.idr_period", 15);
         SetPrefInt("videoenc.cuda264.qp", 20);
         SetPrefInt("videoenc.cuda264.qpp", 22);
         SetPrefInt("videoenc.cuda264.qpb", 24);
         SetPrefInt("videoenc.cuda264.gop", 1);
         // Preferences that are on by default work both ways: 0 removes -deblock, while for sps
         // and cabac it adds -disablesps and -disablecabac.
         SetPrefInt("videoenc.cuda264.deblock", 0);
         SetPrefInt("videoenc.cuda264.intra", 1);
         SetPrefInt("videoenc.cuda264.idr", 1);
         SetPrefInt("videoenc.cuda264.deint", 1);
         SetPrefInt("videoenc.cuda264.sps", 0);
         SetPrefInt("videoenc.cuda264.cabac", 0);
         SetPrefInt("videoenc.cuda264.slice", 2);
         SetPrefInt("videoenc.cuda264.nal", 3);
         SetPrefInt("videoenc.cuda264.bframes", 0);
         // The peak becomes -pbit behind the average rate; the other rows leave it unset and have
         // no such switch.
         SetPrefInt("videoenc.cuda264.peak", 4000);
       },
       "\"codecs\\cudaenc.exe\" -i - -o \"$(DestFile)\" -iw 720 -ih 576 -fpsnum 25 -fpsden 1 -profile 2 -preset 2"
       " -level 41 -idrp 15 -qp 20 -qpp 22 -qpb 24 -gop -forceintra -forceidr -enabledi -disablesps -disablecabac"
       " -slicecount 2 -nalframe 3 -pinterval 1 -darw 4 -darh 3 -rc 1 -abit $(VideoBitrate) -pbit 4000"},
      {"scaling and deinterlacing in the encoder",
       [](CVideoEncoder* e, TestJob&) {
         // The switches for filtering in the encoder come at the very end, after the rate. The
         // -enabledi here follows from the deinterlacing filter's mode, not from the encoder's own
         // deint preference as in the row above.
         e->filterInEncoder = true;
         SetPrefInt("videofilter.scale.enabled", 1);
         SetPrefInt("videofilter.deint.mode", 2);
       },
       "\"codecs\\cudaenc.exe\" -i - -o \"$(DestFile)\" -iw 720 -ih 576 -fpsnum 25 -fpsden 1 -preset -1 -deblock "
       " -pinterval 3 -darw 4 -darh 3 -rc 1 -abit $(VideoBitrate) -ow 640 -oh 480 -enabledi"},
      {"auto deinterlacing leaves a progressive stream",
       [](CVideoEncoder* e, TestJob& job) {
         e->filterInEncoder = true;
         // Mode 2 depends on the stream's scan mode: 'p' leaves -enabledi out, where the row
         // above, with the same mode, has it.
         job.stream.scanMode = 'p';
         SetPrefInt("videofilter.deint.mode", 2);
       },
       "\"codecs\\cudaenc.exe\" -i - -o \"$(DestFile)\" -iw 720 -ih 576 -fpsnum 25 -fpsden 1 -preset -1 -deblock "
       " -pinterval 3 -darw 4 -darh 3 -rc 1 -abit $(VideoBitrate)"},
      {"interlaced encoding never deinterlaces",
       [](CVideoEncoder* e, TestJob&) {
         e->filterInEncoder = true;
         SetPrefInt("videofilter.deint.mode", 1);
         // Takes precedence over the deinterlacing mode: the fields are to be kept, so -enabledi
         // stays out although the filter is on.
         SetPrefInt("overall.video.interlace", 1);
       },
       "\"codecs\\cudaenc.exe\" -i - -o \"$(DestFile)\" -iw 720 -ih 576 -fpsnum 25 -fpsden 1 -preset -1 -deblock "
       " -pinterval 3 -darw 4 -darh 3 -rc 1 -abit $(VideoBitrate)"},
      {"the source read by the program, no context",
       [](CVideoEncoder* e, TestJob& job) {
         e->videoPipe = false;
         // The picture's shape comes from the context, so -darw and -darh drop out; the size and
         // rate are still known.
         job.task.contexts[0] = nullptr;
       },
       "\"codecs\\cudaenc.exe\" -i \"$(SourceFile)\" -o \"$(DestFile)\" -iw 720 -ih 576 -fpsnum 25 -fpsden 1"
       " -preset -1 -deblock  -pinterval 3 -rc 1 -abit $(VideoBitrate)"},
      {"two passes", [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.video.mode", 3); }, nullptr},
      {"a second pass", [](CVideoEncoder* e, TestJob&) { e->pass = 2; }, nullptr},
  };
  RunTable(kVideoEncCuda, rows, std::size(rows));
}

// The defaults in the table's order. Some names are the reverse of their preference: subpel,
// Intra4x4 and Intra16x16 at 1 come out as Disable...=0.
#define JM_TABLE                                                                                                   \
  " -p ProfileIDC=77 -p LevelIDC=40 -p DisableSubpelME=0 -p SymbolMode=1 -p PSliceSkip=1 -p DisableIntra4x4=0" \
  " -p DisableIntra16x16=0 -p Transform8x8Mode=1"
// Follows the table and the user's options. The multiplication is part of the macro and is left
// for its expansion, as the rate is to be given in a smaller unit than $(VideoBitrate).
#define JM_IO " -p InputFile=pipe:5 -p OutputFile=\"$(DestFile)\" -p Bitrate=$(VideoBitrate*1K)"
// The source and output sizes are the same here, and the rate is a plain 25, as in the x264 line.
#define JM_PAL " -p SourceWidth=720 -p SourceHeight=576 -p OutputWidth=720 -p OutputHeight=576 -p FrameRate=25"

// The encoder makes one pass: two-pass mode gives the ordinary line, and only asking for pass 2
// has none. The frame count ends each line: a minute gives 60 * 25 = 1500, and a segment of 2500
// ms counts as 3 s, which gives 75.
TEST_F(H264Golden, JM) {
  const GoldenRow rows[] = {
      {"defaults: a minute at 25 fps", nullptr,
       "\"codecs\\lencod.exe\"" JM_TABLE JM_IO JM_PAL " -p FramesToBeEncoded=1500"},
      {"configuration files replace the table",
       [](CVideoEncoder*, TestJob&) {
         // With the files given, none of the table's -p settings are written, while input, output,
         // size and frame count still are. Both paths are quoted, which the second needs for its
         // blank.
         SetPrefString("videoenc.jm.def", "/etc/jm/default.cfg");
         SetPrefString("videoenc.jm.cfg", "/home/u/my encoder.cfg");
       },
       "\"codecs\\lencod.exe\" -d \"/etc/jm/default.cfg\" -f \"/home/u/my encoder.cfg\"" JM_IO JM_PAL
       " -p FramesToBeEncoded=1500"},
      {"every switch turned and the user's own setting",
       [](CVideoEncoder*, TestJob&) {
         // An index, not the profile's number: 3 is written as ProfileIDC=100. The level goes out
         // unchanged, even as 0.
         SetPrefInt("videoenc.jm.profile", 3);
         SetPrefInt("videoenc.jm.level", 0);
         SetPrefInt("videoenc.jm.subpel", 0);
         SetPrefInt("videoenc.jm.bframes", 2);
         SetPrefInt("videoenc.jm.cabac", 0);
         // At 0 this parameter leaves the line, whereas cabac at 0 is still written, as
         // SymbolMode=0.
         SetPrefInt("videoenc.jm.PSliceSkip", 0);
         SetPrefInt("videoenc.jm.Intra4x4", 0);
         SetPrefInt("videoenc.jm.Intra16x16", 0);
         SetPrefInt("videoenc.jm.8x8", 2);
         SetPrefInt("videoenc.jm.PicInterlace", 1);
         SetPrefInt("videoenc.jm.WeightedPrediction", 1);
         SetPrefInt("videoenc.jm.UseWeightedReferenceME", 1);
         SetPrefInt("videoenc.jm.EarlySkipEnable", 1);
         SetPrefInt("videoenc.jm.SelectiveIntraEnable", 1);
         SetPrefInt("videoenc.jm.SearchMode", 1);
         SetPrefInt("videoenc.jm.SearchRange", 32);
         SetPrefInt("videoenc.jm.ref", 4);
         // The user gives only name and value; the -p in front is added, and the setting follows
         // the table's own.
         SetPrefString("videoenc.jm.options", "RDOptimization=1");
       },
       "\"codecs\\lencod.exe\" -p ProfileIDC=100 -p LevelIDC=0 -p DisableSubpelME=1 -p NumberBFrames=2"
       " -p SymbolMode=0 -p DisableIntra4x4=1 -p DisableIntra16x16=1 -p Transform8x8Mode=2 -p PicInterlace=1"
       " -p WeightedPrediction=1 -p UseWeightedReferenceME=1 -p EarlySkipEnable=1 -p SelectiveIntraEnable=1"
       " -p SearchMode=1 -p SearchRange=32 -p NumberReferenceFrames=4 -p RDOptimization=1" JM_IO JM_PAL
       " -p FramesToBeEncoded=1500"},
      {"the frame count the decoder sent",
       [](CVideoEncoder* e, TestJob&) { const_cast<VideoFormatInfo*>(e->videoFormat)->frameCount = 77; },
       "\"codecs\\lencod.exe\"" JM_TABLE JM_IO JM_PAL " -p FramesToBeEncoded=77"},
      {"a segment's length counts before the task's duration",
       [](CVideoEncoder*, TestJob& job) { job.ctx.length = 2500; },
       "\"codecs\\lencod.exe\"" JM_TABLE JM_IO JM_PAL " -p FramesToBeEncoded=75"},
      {"two passes take the first only", [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.video.mode", 3); },
       "\"codecs\\lencod.exe\"" JM_TABLE JM_IO JM_PAL " -p FramesToBeEncoded=1500"},
      {"a second pass", [](CVideoEncoder* e, TestJob&) { e->pass = 2; }, nullptr},
  };
  RunTable(kVideoEncJM, rows, std::size(rows));
}

// The frame count by the length in whole seconds, rounded up.
TEST_F(H264Golden, JMFrameCount) {
  struct Row {
    // The sources in order of precedence: a frame count other than 0 is taken as it is, then the
    // context's length, then the task's duration. The length is rounded up to seconds but the
    // frames are rounded down: 10001 ms is 11 s, and 11 * 30000 / 1001 = 329.67 gives 329.
    int fpsNum, fpsDen, frameCount, durationMs, contextMs, frames;
  } rows[] = {
      {30000, 1001, 0, 10001, 0, 329},  // 11 s at 29.97
      {30000, 1001, 0, 10000, 0, 299},  // exactly 10 s
      {25, 1, 0, 1, 0, 25},             // a millisecond is a second
      {25, 1, 0, 60000, 999, 25},
      {24000, 1001, 0, 60000, 0, 1438},
      {25, 1, 12, 60000, 0, 12},
  };
  for (const Row& r : rows) {
    // No Reset and no encoder are needed: FrameCount is called on the class and gets all it uses
    // from the format and the task.
    TestJob job;
    job.task.durationMs = r.durationMs;
    job.ctx.length = r.contextMs;
    VideoFormatInfo v = PalFrames();
    v.fpsNum = r.fpsNum;
    v.fpsDen = r.fpsDen;
    v.frameCount = r.frameCount;
    // The rows have no names, so the message identifies them by rate and duration.
    EXPECT_EQ(r.frames, CJMEnc::FrameCount(v, &job.task)) << r.fpsNum << "/" << r.fpsDen << " " << r.durationMs;
  }
}

}  // namespace
