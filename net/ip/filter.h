// The selection of ip addr/link listings and flushes, shared by the link
// line printer and the address object.
#pragma once

#include "net/ip/ip.h"

struct AddrFilter {
    int ifindex = 0;
    bool up = false;
    const char* label = nullptr;
    int scope = 0;
    int scopemask = 0;
    IpPrefix to {};
    bool have_to = false;
    bool listing = false;   // print the transmit queue length
};

// Does a link message pass the device, up and (family any or link) label
// selection?
bool link_passes(struct nlmsghdr* n, const AddrFilter* f);
