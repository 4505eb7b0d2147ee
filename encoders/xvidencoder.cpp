/*
 * Turns raw frames into an MPEG-4 elementary stream by calling an encoder library inside the
 * process. Open translates the preferences into one creation record and one frame record. The
 * frame record is then reused for the whole pass: WriteVideo just points it at new picture data,
 * and EncodeFrame runs the core and writes what comes out. Close drains the core through the same
 * EncodeFrame with an empty input. The calls must come as Open, Start, WriteVideo for each frame,
 * Close(0), Shutdown, because the core keeps pointers into this object's records while its encoder
 * exists.
 */
#include "encoders/xvidencoder.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/jobhelpers.h"
#include "core/prefs.h"
#include "core/taskvars.h"
#include "platform/process.h"
#include "core/transcodecontext.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <numeric>
#include <thread>

// The preference value is the row number, so rows must keep their places. B-frames need bit 0x2 in
// the last column: 0x7F, 0xC3 and 0xCB have it, 0x40, 0x41 and 0x81 do not. The first row sets
// every bit except the DivX one, so it allows B-frames with no buffer limits. The B-frame maximum
// is read only for DivX rows that allow them, so the -1 elsewhere never reaches the encoder.
const CXvid::Profile CXvid::kProfiles[kProfileCount] = {
    {"", 0, 0, 0, 0, -1, ~kProfileDivX},
    {"sp0", 0x08, 163680, 64000, 0, -1, 0x40},
    {"sp1", 0x01, 163680, 64000, 0, -1, 0x41},
    {"sp2", 0x02, 654720, 128000, 0, -1, 0x41},
    {"sp3", 0x03, 654720, 384000, 0, -1, 0x41},
    {"asp0", 0xF0, 163680, 128000, 0, -1, 0x7F},
    {"asp1", 0xF1, 163680, 128000, 0, -1, 0x7F},
    {"asp2", 0xF2, 654720, 384000, 0, -1, 0x7F},
    {"asp3", 0xF3, 654720, 768000, 0, -1, 0x7F},
    {"asp4", 0xF4, 1309440, 3000000, 0, -1, 0x7F},
    {"asp5", 0xF5, 1833216, 8000000, 0, -1, 0x7F},
    {"dxnhandheld", 0, 262144, 537600, 800000, 0, 0x81},
    {"dxnportntsc", 0, 3145728, 4854000, 8000000, 1, 0xC3},
    {"dxnportpal", 0, 3145728, 4854000, 8000000, 1, 0xC3},
    {"dxnhtntsc", 0, 3145728, 4854000, 8000000, 1, 0xCB},
    {"dxnhtpal", 0, 3145728, 4854000, 8000000, 1, 0xCB},
    {"dxnhdtv", 0, 6291456, 9708400, 16000000, 2, 0xCB},
};

// Starting bits for the frame record, chosen by preference. SetUpFrame ORs the single switches on
// top, so a row can have bits added but not removed.
const int CXvid::kVopFlags[6] = {0x0, 0x2, 0x6, 0x6, 0xE, 0x8E};
const int CXvid::kMotionFlags[7] = {0x0, 0x1, 0x11, 0x53, 0x3053, 0x3053, 0x3C53};

namespace {

// An index outside the table picks the nearest end row instead of reading past it: in a six-row
// table 9 gives row 5 and -1 gives row 0.
template <typename T, size_t N>
const T& Clamped(const T (&table)[N], int index) {
  return table[std::clamp(index, 0, static_cast<int>(N) - 1)];
}

// Colour kinds the core takes, with its colour space and bytes per pixel
// of the first plane's rows.
struct ColorRow {
  int kind;
  int colorSpace;
  int rowBytesPerPixel;
};
// A colour kind without a row here is refused by Open. The last column gives the stride: a YUY2
// frame 720 pixels wide has rows of 1440 bytes.
constexpr ColorRow kColorRows[] = {
    {kColorI420, XVID_CSP_I420, 1},
    {kColorYV12, XVID_CSP_YV12, 1},
    {kColorYUY2, XVID_CSP_YUY2, 2},
    {kColorBGR24, XVID_CSP_BGR, 3},
};

// Added to the frame and motion flags by videoenc.xvid.vhq (0-4).
struct VhqRow {
  int vop;
  int motion;
};
// Value 1 changes just the frame flags; from 2 upwards motion bits are added as well.
constexpr VhqRow kVhqRows[] = {{0, 0}, {0x100, 0}, {0x100, 0x14000}, {0x100, 0xBC000}, {0x100, 0xFC000}};

constexpr int kMotionGmc = 0x200;
constexpr int kMotionQpel = 0x80;
constexpr int kMotionQpel8 = 0x100;
constexpr int kMotionTurbo = 0x3E000000;

}  // namespace

const CXvid::Profile& CXvid::ProfileOf(int index) { return Clamped(kProfiles, index); }
int CXvid::VopFlagsOf(int index) { return Clamped(kVopFlags, index); }
int CXvid::MotionFlagsOf(int index) { return Clamped(kMotionFlags, index); }

// Reduces the fraction, then walks its convergents and keeps the last one whose terms both fit.
// Quality 75 gives 850/100 = 17/2, reached exactly as 8/1, 17/2. Quality 1 gives 307/10, whose
// convergents are 30/1, 31/1, 92/3, 307/10; the last is over 128, so 92/3 is returned. The ends
// are 31/1 for quality 0 and 1/1 for quality 100.
void CXvid::QuantiserFraction(int quality, int* increment, int* base) {
  quality = std::clamp(quality, 0, 100);
  // q = (100 - quality) x 30 / 100 + 1, kept exact as a fraction.
  int64_t num = static_cast<int64_t>(100 - quality) * 30 + 100, den = 100;
  // The numerator is at least 100 after the clamp, so the divisor is never zero.
  int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  // Convergents of the continued fraction until a term would pass the limit.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  int64_t n = num, d = den;
  int64_t bestH = 1, bestK = 1;
  while (d != 0) {
    int64_t a = n / d;
    int64_t h2 = a * h1 + h0, k2 = a * k1 + k0;
    // Leaving before the assignments below keeps the previous convergent as the answer.
    if (h2 > kMaxFractionTerm || k2 > kMaxFractionTerm) break;
    bestH = h2;
    bestK = k2;
    h0 = h1;
    h1 = h2;
    k0 = k1;
    k1 = k2;
    int64_t r = n - a * d;
    n = d;
    d = r;
  }
  *increment = static_cast<int>(bestH);
  *base = static_cast<int>(bestK);
}

int CXvid::ThreadCount() {
  int t = GetPrefInt("videoenc.xvid.threads");
  if (t <= 0) {
    int processors = AllowedProcessorCount(0);
    // Without a preference the count follows the processors but stops at 3: two processors give 2,
    // eight give 3.
    t = processors < 4 ? processors : 3;
  }
  int workers = g_coreContext.activeWorkers.load();
  // The added 1 keeps the result above zero when there are more workers than threads: 3 threads
  // among 2 workers give 2, and 1 among 4 still gives 1.
  if (workers > 1 && GetPrefInt("overall.task.adjustThreads")) t = t / workers + 1;
  return t;
}

CXvid::CXvid() = default;

CXvid::~CXvid() { Shutdown(); }

// No child process is started, so there are no switches to build. The settings are read from the
// preferences in Open instead.
bool CXvid::Prepare(TaskItem*) {
  commandLine = "$(DestFile)";
  return true;
}

// When an entry point is missing the library stays loaded until Shutdown frees it.
bool CXvid::LoadCore() {
  std::string path = GetPrefString("videoenc.xvid.path");
  if (!core.Load(path.c_str())) {
    logger.LogString("Cannot load the Xvid core " + path + ": " + core.Error(), true);
    return false;
  }
  xvidEncore = core.Get<int (*)(void*, int, void*, void*)>("xvid_encore");
  xvidGlobal = core.Get<int (*)(void*, int, void*, void*)>("xvid_global");
  if (!xvidEncore || !xvidGlobal) {
    logger.LogString("The Xvid core " + path + " lacks its entry points", true);
    return false;
  }
  return true;
}

// Picks the plug-ins by pass count and current pass. It needs a freshly zeroed creation record,
// because plug-ins are appended at num_plugins. The parameter records, the zone and the plug-in
// list are members since the core is handed their addresses, not copies.
void CXvid::SetUpRateControl(CTranscodeContext* ctx) {
  const int passes = GetPassCount();
  const int bitrate = ctx ? ctx->videoBitrate * 1000 : 0;
  // A plug-in the library lacks is logged and left out, and Open carries on. The array holds two
  // entries: at most one rate control plus the luminance masking.
  auto addPlugin = [this](const char* name, void* param) {
    auto* fn = core.Get<xvid_plugin_func*>(name);
    if (!fn) {
      logger.LogString(std::string("The Xvid core lacks ") + name, true);
      return;
    }
    plugins[create.num_plugins].func = fn;
    plugins[create.num_plugins].param = param;
    ++create.num_plugins;
  };
  if (passes == 1) {
    single.version = kRecordVersion;
    // Constant quality is expressed as one zone that starts at frame 0 with a fixed quantiser; the
    // bitrate field then stays unset. In the other modes the bitrate, here in bits per second,
    // steers the plug-in.
    if (GetPrefInt("overall.video.mode") == kVideoModeQuality) {
      zones[0].frame = 0;
      zones[0].mode = XVID_ZONE_QUANT;
      QuantiserFraction(GetPrefInt("overall.video.quality"), &zones[0].increment, &zones[0].base);
      create.zones = zones;
      create.num_zones = 1;
    } else {
      single.bitrate = bitrate;
    }
    addPlugin("xvid_plugin_single", &single);
  } else if (passes == 2) {
    // Both passes look up the same variable, so the second reads the file the first wrote. The
    // records below point into this string, so it must not be changed while the encoder exists.
    passLogFile = GetTaskVariable(ctx ? ctx->owner : nullptr, ctx, "PassLogFile");
    if (pass <= 1) {
      pass1.version = kRecordVersion;
      pass1.filename = passLogFile.data();
      addPlugin("xvid_plugin_2pass1", &pass1);
    } else {
      const Profile& p = ProfileOf(GetPrefInt("videoenc.xvid.profile"));
      pass2.version = kRecordVersion;
      pass2.bitrate = bitrate;
      pass2.filename = passLogFile.data();
      pass2.keyframe_boost = GetPrefInt("videoenc.xvid.keyframe_boost");
      pass2.curve_compression_high = GetPrefInt("videoenc.xvid.vbr_curve_high");
      pass2.curve_compression_low = GetPrefInt("videoenc.xvid.vbr_curve_low");
      pass2.overflow_control_strength = GetPrefInt("videoenc.xvid.overflow_control_strength");
      pass2.max_overflow_improvement = GetPrefInt("videoenc.xvid.overflow_improvement");
      pass2.max_overflow_degradation = GetPrefInt("videoenc.xvid.overflow_degradation");
      pass2.kfreduction = GetPrefInt("videoenc.xvid.kfreduction");
      pass2.kfthreshold = GetPrefInt("videoenc.xvid.kfthreshold");
      pass2.container_frame_overhead = GetPrefInt("videoenc.xvid.container_overhead");
      pass2.vbv_size = p.vbvSize;
      // The buffer starts three quarters full: a size of 3145728 gives 2359296. A profile row
      // without limits leaves all four buffer fields at zero.
      pass2.vbv_initial = p.vbvSize * 3 / 4;
      pass2.vbv_maxrate = p.vbvMaxRate;
      pass2.vbv_peakrate = p.vbvPeak * 3;
      addPlugin("xvid_plugin_2pass2", &pass2);
    }
  }
  if (GetPrefInt("videoenc.xvid.lumimask") != 0) {
    lumimasking.version = kRecordVersion;
    addPlugin("xvid_plugin_lumimasking", &lumimasking);
  }
  create.plugins = create.num_plugins ? plugins : nullptr;
}

// Fills the part of the frame record that stays the same for the whole pass. Open must have zeroed
// the record and allocated the output buffer first, since flags are ORed in and the buffer's
// address is stored.
void CXvid::SetUpFrame(CTranscodeContext* ctx) {
  frame.version = kRecordVersion;
  const bool qpel = GetPrefInt("videoenc.xvid.qpel") != 0;
  const bool gmc = GetPrefInt("videoenc.xvid.gmc") != 0;
  if (GetPrefInt("videoenc.xvid.quantType") != 0) frame.vol_flags |= XVID_VOL_MPEGQUANT;
  if (qpel) frame.vol_flags |= XVID_VOL_QUARTERPEL;
  if (gmc) frame.vol_flags |= XVID_VOL_GMC;
  if (GetPrefInt("overall.video.interlace")) frame.vol_flags |= XVID_VOL_INTERLACING;
  frame.par = XVID_PAR_EXT;
  // A context without a pixel aspect has square pixels.
  const int aspectNum = ctx ? ctx->videoInfo.aspectNum : 0, aspectDen = ctx ? ctx->videoInfo.aspectDen : 0;
  // Both halves of the ratio must be positive; a ratio such as 16:0 counts as absent and becomes
  // 1:1.
  frame.par_width = aspectNum > 0 && aspectDen > 0 ? aspectNum : 1;
  frame.par_height = aspectNum > 0 && aspectDen > 0 ? aspectDen : 1;
  frame.vop_flags = VopFlagsOf(GetPrefInt("videoenc.xvid.vop"));
  if (GetPrefInt("videoenc.xvid.greyscale")) frame.vop_flags |= XVID_VOP_GREYSCALE;
  if (GetPrefInt("videoenc.xvid.bvhq")) frame.vop_flags |= XVID_VOP_RD_BVOP;
  if (GetPrefInt("videoenc.xvid.hqac")) frame.vop_flags |= XVID_VOP_HQACPRED;
  frame.motion = MotionFlagsOf(GetPrefInt("videoenc.xvid.meQuality"));
  if (gmc) frame.motion |= kMotionGmc;
  // The 8x8 quarter-pixel search is added only when the frame flags already ask for four vectors
  // per macroblock, so the frame flags have to be set before this point.
  if (qpel) {
    frame.motion |= kMotionQpel;
    if (frame.vop_flags & XVID_VOP_INTER4V) frame.motion |= kMotionQpel8;
  }
  // The faster search applies to passes before the last. A single-pass job never gets it, as 1 < 1
  // is false.
  if (GetPrefInt("videoenc.xvid.turbo") && pass < GetPassCount()) frame.motion |= kMotionTurbo;
  const VhqRow& vhq = Clamped(kVhqRows, GetPrefInt("videoenc.xvid.vhq"));
  frame.vop_flags |= vhq.vop;
  frame.motion |= vhq.motion;
  // Zero for type and quantiser leaves both choices to the core and its rate control.
  frame.type = 0;
  frame.quant = 0;
  frame.bitstream = bitstream.get();
  // A placeholder; EncodeFrame puts the real buffer size here before each call.
  frame.length = -1;
}

// The caller must have set videoFormat. Every failure after the encoder is created undoes the
// earlier steps, so a false result leaves no encoder behind.
bool CXvid::Open(CTranscodeContext* ctx) {
  if (!videoFormat) return false;
  const ColorRow* color = nullptr;
  for (const ColorRow& row : kColorRows)
    if (row.kind == videoFormat->colorKind) color = &row;
  if (!color) {
    logger.LogFormat("The Xvid core cannot take frames of colour kind %lld", static_cast<long long>(videoFormat->colorKind));
    return false;
  }
  // This size is also the least that WriteVideo accepts for one frame.
  frameBytes_ = GetFrameSize(videoFormat->width, videoFormat->height, videoFormat->colorKind);
  if (frameBytes_ <= 0 || !LoadCore()) return false;

  xvid_gbl_init_t init{};
  init.version = kRecordVersion;
  // Zero lets the core detect the processor's features; the force flag with no feature bits turns
  // its assembler routines off.
  init.cpu_flags = GetPrefInt("videoenc.xvid.asm") ? 0 : XVID_CPU_FORCE;
  xvidGlobal(nullptr, XVID_GBL_INIT, &init, nullptr);

  create = xvid_enc_create_t{};
  create.version = kRecordVersion;
  create.width = videoFormat->width;
  create.height = videoFormat->height;
  const Profile& profile = ProfileOf(GetPrefInt("videoenc.xvid.profile"));
  create.profile = profile.id;
  SetUpRateControl(ctx);
  create.num_threads = ThreadCount();
  // The core counts time as increment over base, so the frame rate goes in upside down: 30000/1001
  // frames per second becomes fincr 1001 and fbase 30000.
  create.fincr = videoFormat->fpsDen;
  create.fbase = videoFormat->fpsNum;
  // Without a preference a key frame comes at least every ten seconds: 30000/1001 gives 299
  // frames. The product is taken in 64 bits so a large numerator cannot overflow.
  int keyint = GetPrefInt("videoenc.xvid.keyint");
  create.max_key_interval =
      keyint >= 1 ? keyint : static_cast<int>(static_cast<int64_t>(videoFormat->fpsNum) * 10 / videoFormat->fpsDen);
  if (GetPrefInt("videoenc.xvid.packed")) create.global |= XVID_GLOBAL_PACKED;
  if (GetPrefInt("videoenc.xvid.closedgop")) create.global |= XVID_GLOBAL_CLOSED_GOP;
  const bool divx = (profile.flags & kProfileDivX) != 0;
  // B-frames are off when the profile lacks them, and also for interlaced video in a DivX profile.
  // Otherwise a DivX profile caps the preference: 3 asked for with a maximum of 1 gives 1. It also
  // forces packed and closed groups, whatever the two preferences above say.
  if (!(profile.flags & kProfileBFrames) || (divx && GetPrefInt("overall.video.interlace"))) {
    create.max_bframes = 0;
    if (divx) create.global |= XVID_GLOBAL_DIVX5_USERDATA;
  } else {
    create.max_bframes = GetPrefInt("videoenc.xvid.bframes");
    create.bquant_ratio = GetPrefInt("videoenc.xvid.b_ratio");
    create.bquant_offset = GetPrefInt("videoenc.xvid.b_offset");
    if (divx) {
      create.max_bframes = std::min(create.max_bframes, profile.maxBFrames);
      create.global |= XVID_GLOBAL_PACKED | XVID_GLOBAL_CLOSED_GOP | XVID_GLOBAL_DIVX5_USERDATA;
    }
  }
  create.frame_drop_ratio = 0;
  // The core answers 0 or above for a created encoder, a negative error
  // otherwise.
  int r = xvidEncore(nullptr, XVID_ENC_CREATE, &create, nullptr);
  if (r < 0 || !create.handle) {
    logger.LogFormat("The Xvid core refused the encoder settings (error %lld)", static_cast<long long>(r));
    core.Free();
    return false;
  }
  handle = create.handle;

  // Room for three bytes per pixel, rounded down to an even number; 720x576 gives 1244160.
  // EncodeFrame passes this size to the core as the limit for one frame.
  bitstreamBytes_ = (videoFormat->width * videoFormat->height * 3) & ~1;
  bitstream.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bitstreamBytes_)]);
  if (!bitstream) {
    // The encoder must go before the library, because destroying it runs the library's code. The
    // handle is null afterwards, so a later Shutdown does not call into the unloaded library.
    DestroyEncoder();
    core.Free();
    return false;
  }
  // Clearing the record matters when the object is opened again: Close leaves an empty input in
  // it, and SetUpFrame only adds flags.
  frame = xvid_enc_frame_t{};
  frame.input.csp = color->colorSpace;
  // Bytes per row of the first plane, whatever the layout.
  frame.input.stride[0] = videoFormat->width * color->rowBytesPerPixel;
  SetUpFrame(ctx);

  if (flags & kVefOutputOnStdout) {
    if (!pipe.Create(0)) {
      DestroyEncoder();
      core.Free();
      return false;
    }
    // The descriptor is borrowed. The pipe owns it, so Close and Shutdown forget it instead of
    // closing it themselves.
    outFd = pipe.WriteFd();
  }
  return true;
}

bool CXvid::Start(const char* destination) {
  paused = false;
  flushed = false;
  bytes = 0;
  // Only the last pass writes the stream; earlier ones fill the pass log.
  if (pass >= GetPassCount() && !(flags & kVefOutputOnStdout)) {
    std::string dest = destination ? destination : "";
    // Releases the file of an earlier Start before its descriptor is overwritten.
    CloseFd(outFd);
    outFd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (outFd < 0) {
      logger.LogString("Cannot create " + dest + ": " + std::strerror(errno), true);
      return false;
    }
  }
  // The encoding runs below normal priority.
  int nice;
  // Only noted here, as this is not the encoding thread; that thread applies it at its next
  // WriteVideo.
  if (PriorityClassNice(0x4000, &nice)) wantedNice_ = nice;
  return true;
}

// Called for every frame, and returns at once when the wanted value has not changed. Linux accepts
// a thread id here, so the other threads keep their priority.
void CXvid::ApplyThreadPriority() {
  int want = wantedNice_.load();
  if (want == kNoNice || want == appliedNice_) return;
  const id_t tid = static_cast<id_t>(::gettid());
  if (originalNice_ == kNoNice) {
    // A nice value of -1 is a legal answer as well as the error result, so only errno tells them
    // apart.
    errno = 0;
    int now = ::getpriority(PRIO_PROCESS, tid);
    originalNice_ = errno == 0 ? now : 0;
  }
  // Raising it again may need a right the program does not have: the
  // thread then stays where it is.
  ::setpriority(PRIO_PROCESS, tid, want);
  // Recorded even when the system refuses the change, so a refused request is not repeated for
  // each frame.
  appliedNice_ = want;
}

// Has to run on the thread that encoded, since it acts on the calling thread. Clearing both values
// makes the next run save its own starting point.
void CXvid::RestoreThreadPriority() {
  if (originalNice_ == kNoNice) return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), originalNice_);
  appliedNice_ = originalNice_ = kNoNice;
}

// Serves both normal frames and the final flush. Zero output bytes is a success: the core is
// holding the frame back. Without an open output, as in a file job's first pass, the bytes are
// counted but not written.
bool CXvid::EncodeFrame(int* produced) {
  *produced = 0;
  frame.bitstream = bitstream.get();
  frame.length = bitstreamBytes_;
  stats = xvid_enc_stats_t{};
  stats.version = kRecordVersion;
  int r = xvidEncore(handle, XVID_ENC_ENCODE, &frame, &stats);
  if (r < 0) return false;
  // A result larger than the buffer is treated as a failure before anything is read from the
  // buffer.
  if (r > bitstreamBytes_) return false;
  if (r > 0 && outFd >= 0 && WriteAll(outFd, bitstream.get(), static_cast<size_t>(r)) != r) {
    logger.LogString(std::string("Cannot write the Xvid stream: ") + std::strerror(errno), true);
    return false;
  }
  bytes += r;
  *produced = r;
  return true;
}

// The result is the input length, not the number of bytes produced, so a frame the core holds back
// still counts as taken. The data pointer is used just for this call.
int CXvid::WriteVideo(const void* data, int length) {
  while (paused) std::this_thread::sleep_for(std::chrono::milliseconds(kPauseStepMs));
  if (!handle || !data) return -1;
  // The core reads a whole frame from the buffer.
  if (length < frameBytes_) return -1;
  ApplyThreadPriority();
  frame.input.plane[0] = const_cast<void*>(data);
  int produced;
  return EncodeFrame(&produced) ? length : -1;
}

// A second Close(0) does nothing until Start clears the flag.
void CXvid::Close(int stream) {
  if (stream != 0 || flushed) return;
  flushed = true;
  if (handle) {
    // The frames the core still holds (B-frames) come out one per call.
    frame.input.csp = XVID_CSP_NULL;
    frame.input.plane[0] = nullptr;
    int produced = 0;
    // Stops at the first failure, at the first call that yields no bytes, or at the call limit.
    for (int i = 0; i < kMaxFlushCalls && EncodeFrame(&produced) && produced > 0; ++i) {
    }
  }
  if (flags & kVefOutputOnStdout) {
    outFd = -1;
    // Closing the write end after the flush lets the reader receive the last bytes and then see
    // the end of the stream.
    pipe.CloseWriteEnd();
  } else {
    CloseFd(outFd);
  }
  DestroyEncoder();
  RestoreThreadPriority();
}

// Can be called repeatedly: the cleared handle turns later calls into no-ops.
void CXvid::DestroyEncoder() {
  if (handle && xvidEncore) xvidEncore(handle, XVID_ENC_DESTROY, nullptr, nullptr);
  handle = nullptr;
  create.handle = nullptr;
}

// The sleep sets the pace of the monitor's loop. The frame count is read from the record, not set
// here. Dividing by 128 turns bytes into units of 1024 bits: 1250000 bytes after 250 frames at
// 25/1 give 976.
bool CXvid::PollConsole(EncoderProgress* progress) {
  std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  if (!progress) return true;
  const int64_t b = bytes.load();
  progress->sizeKB = static_cast<int32_t>(b / 1024);
  const VideoFormatInfo* v = videoFormat;
  if (progress->frames != 0 && v && v->fpsDen != 0)
    progress->bitrate = static_cast<int32_t>(b * v->fpsNum / progress->frames / v->fpsDen / 128);
  return true;
}

// Zero pauses and any other value resumes. A frame already in the core is finished; the writer
// stops before the next one.
int CXvid::Suspend(int resume) {
  paused = resume == 0;
  return 1;
}

void CXvid::SetPriority(int priorityClass) {
  // Class 0 stands for the priority set in the preferences.
  uint32_t cls = priorityClass == 0 ? GetPriorityClassFromPrefs() : static_cast<uint32_t>(priorityClass);
  int nice;
  if (PriorityClassNice(cls, &nice)) wantedNice_ = nice;
}

int CXvid::ReadOutput(void* buffer, int length) { return pipe.Read(buffer, length); }

// The order matters: the encoder is destroyed while the library is still loaded, and a borrowed
// pipe descriptor is dropped before CloseFd so that it is not closed twice. It may run again after
// a Close or an earlier Shutdown, as the destructor does.
void CXvid::Shutdown() {
  DestroyEncoder();
  if (flags & kVefOutputOnStdout) outFd = -1;
  CloseFd(outFd);
  pipe.Close();
  bitstream.reset();
  xvidEncore = nullptr;
  xvidGlobal = nullptr;
  core.Free();
  videoFormat = nullptr;
}

std::unique_ptr<CVideoEncoder> CreateXvid() { return MakeBackEnd<CXvid, CVideoEncoder>(); }
