// What a new user meets first: the serial devices of this machine
// (--list), and messages that say why a device cannot be used and what to
// do about it.
#pragma once

// Prints the serial devices of this machine, one a line: path (and its
// /dev/serial/by-id name), driver, a USB adapter's vendor, product and
// serial number, and whether the user may open it. Ends the program with
// status 0.
[[noreturn]] void list_devices();

// The user may not open path (access(2) failed, errno tells why): says so,
// naming the device's group when that is what stands in the way, and ends
// the program with status 1.
[[noreturn]] void device_refused(const char *path);

// When the configuration name the user typed is the path of a character
// device, tells how to talk to that device instead (after the message that
// there is no such configuration).
void device_hint(const char *confname);
