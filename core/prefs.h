// The flat preference functions every part of the program uses. A missing
// key reads as 0, "" or 0.0. Texts are handed out as copies, so a value
// changed by another thread never tears under a reader.
#pragma once

#include "core/preftree.h"

#include <cstddef>
#include <cstdint>
#include <string>

int GetPrefInt(const char* key);
std::string GetPrefString(const char* key);
// The text of a key that holds further command-line options, led by a
// blank so that it can be appended to a line; empty when the key's text is.
std::string ExtraOptions(const char* key);
float GetPrefFloat(const char* key);
// Entry n of an enumeration (-1 = the current one); "" for a missing key or
// past the end.
std::string GetPrefEnumText(const char* key, int n);
int GetPrefSize(const char* key);
intptr_t GetPrefValue(const char* key);
// kind 0: out = the key component (const char*), 1: the type, 3: out[0] and
// out[1] = the range (0 and entries - 1 for an enumeration), 4: the label
// (const char*), 5: nothing. -1 for a missing key, a node of type 0, kind 2
// or a kind above 5.
int GetPrefInfo(const char* key, int kind, void* out);

PrefNode* SetPrefInt(const char* key, int v);
PrefNode* SetPrefFloat(const char* key, float v);
PrefNode* SetPrefString(const char* key, const char* text);
bool SetPrefText(const char* key, const char* text);
bool SetPrefDefault(const char* key, const char* text);
void ResetPref(const char* key);

// A file name (a drive path or one starting with '/') or an XML text.
int LoadPrefs(const char* src, int length, const char* startPath);
// Loads a values file keeping the listed keys (a null-ended array) as they
// were; a null file resets every value to its definition.
int LoadPrefsKeeping(const char* file, const char* const* keepKeys);
int SavePrefsXml(const char* file);
// Loads the values that suit the platform (wine.xml) and keeps the file so
// that every reset applies them again; -1 (and nothing kept) when it
// cannot be read.
int LoadPlatformPrefs(const char* file);
// Every value back to its default, then the platform values; the keys of
// kResetKeepKeys keep their values.
int ResetAllPrefs();
int LoadCorePrefs(bool fromMemory, const char* src, size_t length, const char* rootName);

// The keys a reset keeps.
extern const char* const kResetKeepKeys[];
