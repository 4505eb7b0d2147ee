/*
 * Turns the task queue into an XML document and back, so that it can be kept in a file or passed
 * on as text. Tables of rows tie element names to struct fields, and one generic writer and one
 * generic reader walk them for the item and its nested elements. Both work at the cursor of the
 * CXML document, so callers place the cursor on the right element first and the writer brings it
 * back afterwards. Saving gathers the text under the queue lock and writes the file after
 * releasing it. Loading appends to the queue and does not replace what is there.
 */
#include "core/queuefile.h"

#include "core/prefs.h"
#include "core/task.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/xml.h"


#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum FieldType { kInt = 1, kText = 2, kFloat = 5 };

// One row of a field list: the element name, the field and its type. The
// writer and the reader of an element share the list, so the two
// directions always agree.
template <class T>
struct QueueXmlField {
  // The name is the file format: the reader looks elements up by it, so renaming one makes the
  // value in an already saved queue go unread.
  const char* name;
  int type;
  // Written even when zero: a field whose value for a new task is not zero
  // (the target ratio starts at 1).
  bool always = false;
  // Exactly one of these five pointers is set in a row, and it decides how the value is converted.
  // Reader and writer test them in turn and take atomicUint when the others are null, so a row
  // with none set would go through a null member pointer.
  int32_t T::*intField = nullptr;
  char* T::*textField = nullptr;
  float T::*floatField = nullptr;
  std::atomic<int32_t> T::*atomicInt = nullptr;
  std::atomic<uint32_t> T::*atomicUint = nullptr;
};

// The five helpers differ in the member pointer they fill. T is deduced from that pointer, so a
// row naming a field of another struct does not compile into the list.
template <class T>
QueueXmlField<T> I(const char* n, int32_t T::*f) {
  QueueXmlField<T> r{n, kInt};
  r.intField = f;
  return r;
}
template <class T>
QueueXmlField<T> S(const char* n, char* T::*f) {
  QueueXmlField<T> r{n, kText};
  r.textField = f;
  return r;
}
template <class T>
QueueXmlField<T> F(const char* n, float T::*f, bool always = false) {
  QueueXmlField<T> r{n, kFloat, always};
  r.floatField = f;
  return r;
}
template <class T>
QueueXmlField<T> A(const char* n, std::atomic<int32_t> T::*f) {
  QueueXmlField<T> r{n, kInt};
  r.atomicInt = f;
  return r;
}
template <class T>
QueueXmlField<T> U(const char* n, std::atomic<uint32_t> T::*f) {
  QueueXmlField<T> r{n, kInt};
  r.atomicUint = f;
  return r;
}

using TF = QueueXmlField<TaskItem>;
using AF = QueueXmlField<AudioStreamInfo>;
using VF = QueueXmlField<VideoStreamInfo>;

// These elements sit directly in the item beside the nested ones, so a new name here must not be
// container, audio, video, tags or target.
const std::vector<TF>& ItemFields() {
  static const std::vector<TF> f = {
      S("file", &TaskItem::source),        U("flags", &TaskItem::flags),
      A("state", &TaskItem::state),        S("destfile", &TaskItem::destination),
      S("alias", &TaskItem::alias),        S("subtitle", &TaskItem::subtitle),
      S("audiofile", &TaskItem::audioFile), I("group", &TaskItem::group),
      S("preset", &TaskItem::preset),      I("size", &TaskItem::sizeKB),
      I("duration", &TaskItem::durationMs), I("begin", &TaskItem::begin),
      I("end", &TaskItem::end),            S("discroot", &TaskItem::discRoot),
      I("track", &TaskItem::track),        I("chapter", &TaskItem::chapter),
  };
  return f;
}

const std::vector<TF>& ContainerFields() {
  static const std::vector<TF> f = {
      S("format", &TaskItem::containerFormat),
      I("overhead", &TaskItem::overhead),
      I("bitrate", &TaskItem::containerBitrate),
  };
  return f;
}

const std::vector<AF>& AudioFields() {
  static const std::vector<AF> f = {
      I("id", &AudioStreamInfo::id),           S("codec", &AudioStreamInfo::codec),
      I("bitrate", &AudioStreamInfo::bitrate), I("bitratemode", &AudioStreamInfo::bitrateMode),
      I("channels", &AudioStreamInfo::channels), I("samplerate", &AudioStreamInfo::sampleRate),
      I("samplebits", &AudioStreamInfo::sampleBits), I("delay", &AudioStreamInfo::delay),
  };
  return f;
}

const std::vector<VF>& VideoFields() {
  static const std::vector<VF> f = {
      I("id", &VideoStreamInfo::id),         S("format", &VideoStreamInfo::format),
      S("codec", &VideoStreamInfo::codec),   I("bitrate", &VideoStreamInfo::bitrate),
      I("width", &VideoStreamInfo::width),   I("height", &VideoStreamInfo::height),
      I("fps_num", &VideoStreamInfo::fpsNum), I("fps_den", &VideoStreamInfo::fpsDen),
      I("dar_num", &VideoStreamInfo::darNum), I("dar_den", &VideoStreamInfo::darDen),
      I("scan_mode", &VideoStreamInfo::scanMode),
  };
  return f;
}

// The element name track also occurs in the item's own list, for another field. The two do not
// clash because this one is looked up inside the tags element.
const std::vector<TF>& TagFields() {
  static const std::vector<TF> f = {
      S("title", &TaskItem::title), S("artist", &TaskItem::artist), S("album", &TaskItem::album),
      I("year", &TaskItem::year),   I("track", &TaskItem::trackNumber), S("genre", &TaskItem::genre),
      S("comment", &TaskItem::comment),
  };
  return f;
}

const std::vector<TF>& TargetFields() {
  static const std::vector<TF> f = {
      I("size", &TaskItem::targetSizeKB),  F("ratio", &TaskItem::targetRatio, true),
      I("split", &TaskItem::split),        I("width", &TaskItem::targetWidth),
      I("height", &TaskItem::targetHeight), I("fps_num", &TaskItem::targetFpsNum),
      I("fps_den", &TaskItem::targetFpsDen),
  };
  return f;
}

const std::vector<TF>& CropFields() {
  static const std::vector<TF> f = {
      I("left", &TaskItem::cropLeft),
      I("top", &TaskItem::cropTop),
      I("width", &TaskItem::cropWidth),
      I("height", &TaskItem::cropHeight),
  };
  return f;
}

// Each row becomes a child element of the cursor's element.
template <class T>
void WriteXmlFields(const std::vector<QueueXmlField<T>>& list, const T& obj, CXML& doc) {
  for (const QueueXmlField<T>& f : list) {
    std::string text;
    // A null text writes no element. An empty one writes an empty element, which the reader passes
    // over, so both leave the new task's own value in place on loading.
    if (f.textField) {
      const char* s = obj.*f.textField;
      if (!s) continue;
      text = s;
    } else if (f.floatField) {
      float v = obj.*f.floatField;
      if (v == 0.0f && !f.always) continue;
      text = FloatToText(v);
    } else {
      // The cast makes the whole expression a long long. Without it the signed values would be
      // converted to unsigned, and a delay of -200 would be written as 4294967096.
      long long v = f.intField      ? obj.*f.intField
                    : f.atomicInt   ? (obj.*f.atomicInt).load()
                                    : static_cast<long long>((obj.*f.atomicUint).load());
      // Zero is left out to keep the file short, which relies on the field being zero in a new
      // task.
      if (v == 0) continue;
      text = std::to_string(v);
    }
    // AddChild moves the cursor into the new element, so the matching GotoParent is needed before
    // the next row; otherwise each element would nest inside the one before.
    doc.AddChild(f.name);
    doc.SetText(text.c_str());
    doc.GotoParent();
  }
}

// Each row whose element is a child of the cursor's element and has text.
template <class T>
void ReadXmlFields(T& obj, const std::vector<QueueXmlField<T>>& list, CXML& doc) {
  pugi::xml_node here = doc.Node();
  for (const QueueXmlField<T>& f : list) {
    pugi::xml_node c = here.child(f.name);
    std::string value;
    // A missing or empty element keeps the field as it was, so the order of elements and unknown
    // names do not matter.
    if (!c || !GetElementText(c, value) || value.empty()) continue;
    const char* text = value.c_str();
    // Texts go through ReplaceString on the field's address, since the struct holds plain char
    // pointers. The unsigned field uses strtoul because a flag word with its top bit set,
    // 2147483648 or more, is beyond what atoi can return.
    if (f.textField) ReplaceString(&(obj.*f.textField), text);
    else if (f.floatField) obj.*f.floatField = static_cast<float>(atof(text));
    else if (f.intField) obj.*f.intField = atoi(text);
    else if (f.atomicInt) (obj.*f.atomicInt) = atoi(text);
    else (obj.*f.atomicUint) = static_cast<uint32_t>(strtoul(text, nullptr, 10));
  }
}

QueueSaveHook g_saveHook = nullptr;

// An item names its source in a file child with text.
bool HasFileText(const pugi::xml_node& item) {
  std::string file;
  return GetElementText(item.child("file"), file) && !file.empty();
}


}  // namespace

void SetQueueSaveHookForTesting(QueueSaveHook hook) { g_saveHook = hook; }

// Adds one item below the cursor's element and leaves the cursor where it was. QueueText calls it
// with the queue locked, so the stream lists are walked under that lock.
void WriteQueueItem(TaskItem* task, CXML& doc) {
  doc.AddChild("item");
  WriteXmlFields(ItemFields(), *task, doc);
  // Without a format there is no container element, so the overhead and bitrate are not saved
  // either.
  if (task->containerFormat) {
    doc.AddChild("container");
    WriteXmlFields(ContainerFields(), *task, doc);
    doc.GotoParent();
  }
  for (AudioStreamInfo* a = task->audioStreams; a; a = a->next) {
    doc.AddChild("audio");
    WriteXmlFields(AudioFields(), *a, doc);
    doc.GotoParent();
  }
  for (VideoStreamInfo* v = task->videoStreams; v; v = v->next) {
    doc.AddChild("video");
    WriteXmlFields(VideoFields(), *v, doc);
    doc.GotoParent();
  }
  // The flag decides, not the texts: a task with the flag but no tag values writes an empty tags
  // element, and its presence alone sets the flag again on reading.
  if (task->HasFlag(kTaskHasTags)) {
    doc.AddChild("tags");
    WriteXmlFields(TagFields(), *task, doc);
    doc.GotoParent();
  }
  // One nonzero side is enough to write the crop, and it also forces the target element that must
  // enclose it.
  bool crop = task->cropLeft || task->cropTop || task->cropWidth || task->cropHeight;
  if (task->targetSizeKB || task->targetRatio != 1.0f || task->split || crop) {
    doc.AddChild("target");
    WriteXmlFields(TargetFields(), *task, doc);
    if (crop) {
      doc.AddChild("crop");
      WriteXmlFields(CropFields(), *task, doc);
      doc.GotoParent();
    }
    doc.GotoParent();
  }
  doc.GotoParent();
}

// Builds a task from the item at the cursor but does not put it in the queue; the caller does
// that. Returns null for another element, for an item without a file text, or when NewTask gives
// no task.
TaskItem* ReadQueueItem(CXML& doc) {
  pugi::xml_node item = doc.Node();
  if (strcmp(item.name(), "item") != 0) return nullptr;
  std::string file;
  if (!GetElementText(item.child("file"), file) || file.empty()) return nullptr;
  TaskItem* task = NewTask(file.c_str());
  if (!task) return nullptr;
  ReadXmlFields(*task, ItemFields(), doc);
  // The states of a task in mid-run mean nothing after a load, as no work is going on for it, so
  // it becomes ready again. Other states, such as done, are kept.
  int st = task->state.load();
  if (st == kTaskEncoding || st == kTaskStopping || st == kTaskSkipping || st == kTaskFinishing)
    task->state = kTaskReady;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    // ReadXmlFields reads below the cursor, so it is moved to each child first. The loop itself
    // steps through the parser's nodes and is not disturbed by that.
    doc.SetNode(c);
    if (strcmp(c.name(), "container") == 0) {
      ReadXmlFields(*task, ContainerFields(), doc);
    } else if (strcmp(c.name(), "audio") == 0) {
      ReadXmlFields(*AppendAudioStream(task), AudioFields(), doc);
    } else if (strcmp(c.name(), "video") == 0) {
      VideoStreamInfo* v = AppendVideoStream(task);
      ReadXmlFields(*v, VideoFields(), doc);
      // The pixel aspect is not stored but derived from size and display aspect: 720 by 576 shown
      // at 4:3 gives 576 * 4 / 720 / 3, about 1.067. The test avoids a division by zero, and the
      // cast to double comes first so that the product cannot overflow an int.
      if (v->width == 0 || v->darDen == 0) v->pixelAspect = 1.0;
      else v->pixelAspect = static_cast<double>(v->height) * v->darNum / v->width / v->darDen;
    } else if (strcmp(c.name(), "tags") == 0) {
      ReadXmlFields(*task, TagFields(), doc);
      task->SetFlag(kTaskHasTags);
    } else if (strcmp(c.name(), "target") == 0) {
      ReadXmlFields(*task, TargetFields(), doc);
      pugi::xml_node crop = c.child("crop");
      if (crop) {
        doc.SetNode(crop);
        ReadXmlFields(*task, CropFields(), doc);
      }
    }
  }
  doc.SetNode(item);
  // The flags came from the file and may say analysed although no stream was read; clearing the
  // flag keeps the two in agreement.
  if (!task->audioStreams && !task->videoStreams) task->ClearFlag(kTaskAnalysed);
  return task;
}

std::string QueueText(int* count) {
  CXML doc;
  doc.New("queue");
  int n = 0;
  bool removeDone = GetPrefInt("overall.task.removeDone") != 0;
  {
    QueueLock g = LockQueue();
    for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t)) {
      // Counted before the done tasks are left out, so the count is the length of the queue and
      // not the number of items written. SaveQueueXml depends on this to tell an empty queue from
      // one whose tasks are all done.
      ++n;
      if (removeDone && t->state.load() == kTaskDone) continue;
      WriteQueueItem(t, doc);
    }
  }
  if (count) *count = n;
  return doc.Serialize(true);
}

// Returns the number of tasks in the queue, 0 when it is empty, and -1 for a missing name or a
// failed write.
int SaveQueueXml(const char* file) {
  if (!file || !*file) return -1;
  int count = 0;
  std::string text = QueueText(&count);
  // An empty queue removes the file, so the next load does not bring old tasks back.
  if (count == 0) {
    RemoveFile(file);
    return 0;
  }
  // Written beside the old file and renamed over it: the old queue stays
  // whole until the new one is complete.
  if (!WriteFileAtomic(file, text, [](const std::string& tmp) {
        if (g_saveHook) g_saveHook(tmp);
      })) {
    SetCoreLastError(std::string("Unable to write ") + file);
    return -1;
  }
  return count;
}

namespace {
// Appends the items of a queue document to the queue.
TaskItem* ReadQueueDocument(CXML& doc) {
  if (!doc.GotoRoot() || strcmp(doc.ElementName(), "queue") != 0) return nullptr;
  TaskItem* first = nullptr;
  pugi::xml_node root = doc.Root();
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    doc.SetNode(c);
    // Items without a file are skipped here, so that a null from ReadQueueItem below can only mean
    // that no task could be made. One bad item then does not end the load, while a full pool does;
    // items appended before that stay.
    if (strcmp(c.name(), "item") != 0 || !HasFileText(c)) continue;
    TaskItem* t = ReadQueueItem(doc);
    if (!t) break;  // the pool is full (and has said so once)
    AppendTask(t);
    if (!first) first = t;
  }
  return first;
}
}  // namespace

// Returns the first task appended. Null covers a file that cannot be opened, a root that is not
// queue, and a queue without usable items alike.
TaskItem* LoadQueueXml(const char* file) {
  if (!file || !*file) return nullptr;
  CXML doc;
  if (!doc.Open(file)) return nullptr;
  return ReadQueueDocument(doc);
}

TaskItem* ReadQueueText(const char* text, size_t length) {
  CXML doc;
  if (!doc.Read(text, length, "queue.xml")) return nullptr;
  return ReadQueueDocument(doc);
}

TaskItem* LoadQueueXml(const std::string& file) { return LoadQueueXml(file.c_str()); }
