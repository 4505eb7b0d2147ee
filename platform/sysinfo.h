// The system-information provider: answers numbered queries about the
// processor, its caches, the main board and the bridges with what Linux
// tells (the processor's own identification, /proc/cpuinfo,
// /sys/devices/system/cpu, /sys/devices/virtual/dmi/id, /sys/bus/pci). It
// plays the part of the system-information library the web pages' data
// comes from; the codes are that library's (kSysInfo... below). A query
// that Linux cannot answer gives an empty text or fails, never an invented
// value.
//
// A provider reads the machine when it is created and answers from that
// afterwards, so its queries are cheap and any number of threads may ask
// at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Query codes.
enum SysInfoCode : int {
  kSysInfoStatus = 16,  // 0 when the provider is usable
  kSysInfoFsbMode = 4098,
  kSysInfoVendor = 4099,
  kSysInfoBrandName = 4101,
  kSysInfoPlatformName = 4102,
  kSysInfoCacheText = 4105,
  kSysInfoCodeName = 4107,
  kSysInfoName = 4108,
  kSysInfoProcessRule = 4109,
  kSysInfoClock = 4128,
  kSysInfoSystemClock = 4129,
  kSysInfoSystemBus = 4130,
  kSysInfoMultiplier = 4131,
  kSysInfoOriginalClock = 4132,
  kSysInfoOriginalSystemClock = 4133,
  kSysInfoOriginalSystemBus = 4134,
  kSysInfoCacheSpeed = 4135,
  kSysInfoOriginalMultiplier = 4137,
  kSysInfoPackages = 4144,
  kSysInfoFamily = 4145,
  kSysInfoModel = 4146,
  kSysInfoStepping = 4147,
  kSysInfoBrandId = 4150,
  kSysInfoL1Instruction = 4153,
  kSysInfoL1Trace = 4154,
  kSysInfoL1Data = 4155,
  kSysInfoL2 = 4156,
  kSysInfoL3 = 4157,
  kSysInfoLogicalPerPackage = 4158,
  kSysInfoL1Unified = 4163,
  kSysInfoVersion = 4164,
  kSysInfoApicId = 4167,
  kSysInfoPlatformId = 4173,
  kSysInfoMicrocode = 4174,
  kSysInfoMmx = 4176,
  kSysInfoMmx2 = 4177,
  kSysInfoSse = 4178,
  kSysInfoSse2 = 4179,
  kSysInfo3DNow = 4180,
  kSysInfo3DNowEx = 4181,
  kSysInfoHyperThreading = 4182,
  kSysInfoAmd64 = 4183,
  kSysInfoIa64 = 4184,
  kSysInfoSse3 = 4185,
  kSysInfoIa32e = 4191,
  kSysInfoNx = 4240,
  kSysInfoInit = 4241,
  kSysInfoMultiCore = 4242,
  kSysInfoVt = 4244,
  kSysInfoCores = 4272,
  kSysInfoHtLink = 4290,
  kSysInfoSse4 = 4304,
  kSysInfoAmdV = 4305,
  kSysInfoSsse3 = 4306,
  kSysInfoSse41 = 4307,
  kSysInfoSse42 = 4308,
  kSysInfoNorthBridgeVendor = 8224,
  kSysInfoNorthBridgeDevice = 8225,
  kSysInfoSouthBridgeVendor = 8240,
  kSysInfoSouthBridgeDevice = 8241,
  kSysInfoThirdBridgeVendor = 8256,
  kSysInfoThirdBridgeDevice = 8257,
  kSysInfoBoardMaker = 25088,
  kSysInfoBoardProduct = 25089,
  kSysInfoBoardVersion = 25090,
};

constexpr int kSysInfoInterfaceVersion = 4864;

class CSysInfo {
 public:
  // The text for a code; empty when there is none.
  std::string Text(int code) const;
  // The second text query (the same answers).
  std::string Text2(int code) const { return Text(code); }
  // The number for a code; false when there is none.
  bool Int(int code, int* value) const;
  // The number or 0.
  int IntOr0(int code) const;

  // Built from what the machine says; tests fill the answers by hand.
  void SetText(int code, std::string text) { texts_[code] = std::move(text); }
  void SetInt(int code, int value) { ints_[code] = value; }

 private:
  std::map<int, std::string> texts_;
  std::map<int, int> ints_;
};

// A provider that has read this machine; null for an interface version it
// does not speak.
std::unique_ptr<CSysInfo> CreateSysInfo(int version);

// Reads one line of a system file (without its line end); empty when it is
// missing.
std::string ReadSystemLine(const std::string& path);
