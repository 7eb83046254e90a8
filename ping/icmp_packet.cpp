#include "icmp_packet.h"
