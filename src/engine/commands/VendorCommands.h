// Commands outside the MMC set that some drives need: a vendor CD-DA read, a stream write without
// an address, book-type setting on DVD+R media, and the status queries and long operations a
// drive advertises in its vendor configuration feature FF00h.
#pragma once

#include "engine/EngineStatus.h"

#include <cstdint>

class QorDevice;

namespace Cmd {

EngineStatus ReadCdda(QorDevice* device, uint32_t block, uint32_t count, uint8_t subcode, uint8_t* buffer,
                      uint8_t recordSense);
EngineStatus VendorWriteE1(QorDevice* device, uint32_t length, uint8_t* buffer, uint8_t recordSense);
EngineStatus VendorWriteE1WhenBufferFree(QorDevice* device, uint32_t length, uint8_t* buffer,
                                         uint8_t recordSense);
EngineStatus VendorReadED(QorDevice* device, uint16_t* value, uint8_t recordSense);
// Each out is optional; only the queries whose values are asked for are sent.
EngineStatus VendorQueryEB(QorDevice* device, uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d, uint16_t* e,
                           uint8_t recordSense);
// Starts a long operation and polls it until it ends; `status18` receives the last status block.
EngineStatus VendorRunE4(QorDevice* device, uint8_t* status18, bool first, bool second);
EngineStatus VendorDC(QorDevice* device, bool first, bool second, uint8_t recordSense);
EngineStatus VendorModeE9(QorDevice* device, uint8_t* value, bool b1, bool b4, bool b5, uint8_t b3,
                          uint8_t recordSense);
EngineStatus GetBookType(QorDevice* device, uint32_t* value, uint8_t* kind, bool b9, uint8_t b2,
                         uint8_t* bit4, uint16_t* word, bool b3, uint8_t recordSense);
EngineStatus SetBookType(QorDevice* device, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t recordSense);
EngineStatus SetBookTypeFlag(QorDevice* device, uint8_t b1, uint8_t b2, bool b9, uint8_t recordSense);
EngineStatus BenqVendorRead(QorDevice* device, uint8_t* buffer, bool b1Flag, uint8_t b2, uint16_t length,
                            uint8_t b1LowBits, uint8_t recordSense);
EngineStatus BenqVendorFE(QorDevice* device, bool bit0, bool bit2, bool bit1, uint8_t b2, uint8_t b3,
                          uint8_t recordSense);

} // namespace Cmd
