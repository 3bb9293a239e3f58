// What route and netstat share: the IPv4 routing table display.
#pragma once

// Prints /proc/net/route as "Kernel IP routing table"; numeric: no name
// lookups; mss_columns: MSS, Window and irtt in place of Metric, Ref, Use.
void show_ipv4_routes(bool numeric, bool mss_columns);
