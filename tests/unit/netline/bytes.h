// Byte strings for the network-line tests.
#pragma once

#include <initializer_list>
#include <string>

namespace netbytes {

// The bytes given as numbers.
inline std::string b(std::initializer_list<int> bytes)
{
    std::string s;
    for (int x : bytes)
        s += static_cast<char>(x);
    return s;
}

// Every byte value once, 0 to 255.
inline std::string all_bytes()
{
    std::string s;
    for (int i = 0; i < 256; i++)
        s += static_cast<char>(i);
    return s;
}

} // namespace netbytes
