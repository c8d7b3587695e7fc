// Device identity: the PC's serial number, kept in the registry with a check
// value that ties it to this installation and user, and the descriptions of
// the hardware and system that the service receives with every
// authentication request. Nothing here fails: a piece that cannot be read
// is empty.
#pragma once

#include <cstdint>
#include <optional>
#include <array>
#include <string>
#include <vector>

namespace nubrix::platform {

// The registry key of the agent that holds "serialNumber" and "userId".
inline constexpr char kAgentRegistryKey[] = "Software\\Nubrix\\Access point";

// The serial number: read (and checked) once, generated and stored when
// missing or not this machine's; the same text for the rest of the process.
std::string GetSN();
// A new serial from the hardware: upper-case hex MD5 of the base board's
// serial and product, the firmware's version and date, and GetMac().
std::string GenerateSn();
// The check value of a serial on this installation and user.
std::string SignSn(const std::string& serial);
// Forgets the process-wide serial (tests only).
void ResetSnForTest();

std::string GetUserName();
// The name the system gives this computer; "" when it cannot be read.
// (Not "GetComputerName": windows.h makes that a macro.)
std::string ReadComputerName();
bool IsAdmin();
// MAC of the adapter in use (on the route to the public internet) and of
// its gateway, "aa:bb:cc:dd:ee:ff"; "" when unknown.
std::string GetMac();
std::string GetGwMac();
std::string GetWin();
std::string GetVideo();
// "<system locale id>,<user locale id>,<ANSI code page>".
std::string GetEnc();
std::string GetProc();
std::string GetMem();
std::vector<std::string> GetDisksSn();

// Helpers with fixed rules, shared by both platforms.
std::string Md5UpperHex(const std::string& data);
std::string FormatMac(const std::array<uint8_t, 6>& mac);
// "%0.1fGb" of a byte count; "" for 0.
std::string FormatMemory(uint64_t bytes);
// The four bytes of a dotted IPv4 address as they lie in memory (network
// order), read as a native 32-bit value; 0 for anything else.
uint32_t IpToDword(const std::string& address);

}  // namespace nubrix::platform
