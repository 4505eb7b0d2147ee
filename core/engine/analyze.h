// Source analysis into the task: describes a task's source once (its size,
// duration, container and one record per audio and video stream), choosing
// among the probes by the source's kind, and derives the container bitrate,
// the container overhead and a few defaults.
//
//  Audio CD track     the CD probe.
//  text, playlist     nothing to probe.
//  network source     the stream scan.
//  any other file     the media-information tool; when it found streams,
//                     the MPlayer prober adds to them (not for QuickTime,
//                     nor when the video is a "DFSC" stream); when it found
//                     nothing, the Monkey's Audio probe for .ape files, else
//                     the MPlayer prober (unless skipped) and, for the
//                     MPEG-4 family, the mp4info track list.
//
// A task is probed once: the analysed flag (kTaskAnalysed) is set even when
// the probes found nothing (except for an Audio CD track), and a second
// call returns at once.
//
// Locking: every probe runs under the queue's analysis mutex, so one
// source is probed at a time, whichever thread calls (the GUI, a server
// thread, a worker); the flag is checked again under the mutex, so two
// threads never probe the same task. The task's fields are written without
// a lock.
#pragma once

struct TaskItem;

// 0 when the task has at least one stream (or needs no analysis); -1
// otherwise, and for no task or a task without a source.
int AnalyzeTask(TaskItem* task, bool skipPlayerProbe);

// The container figures of an analysed task: the container bitrate (bit/s),
// when the tools gave none, from the size and the duration; then the
// overhead in 1/10000 of the container bitrate that the streams' bitrates
// leave (negative when they add up to more). Computed in 64 bits and
// floating point and kept within the 32-bit fields; nothing without a
// duration, no overhead without a container bitrate.
void SetContainerFigures(TaskItem* task);
