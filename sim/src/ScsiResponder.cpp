/*
 * Answers SCSI commands for the LUNs of one drive. respond() looks up the opcode, refuses what the
 * drive family or LUN kind lacks, and lets a LUN's pending condition answer media commands before
 * the command's own method runs. Those methods check the command block and the host's data phase
 * before they touch a store, and reply with sense data or the number of bytes moved. Reads and
 * writes count blocks from the start of the LUN's current view, while the two CD-writing commands
 * address the whole CD LUN, whichever LUN received them.
 */
#include "ScsiResponder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sim {

namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kReadCapacity10 = 0x25;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kWriteBuffer = 0x3B;
constexpr std::uint8_t kModeSense10 = 0x5A;
constexpr std::uint8_t kReportId = 0xA3;
constexpr std::uint8_t kWriteCdTrack = 0xAA;

struct Opcode {
  std::uint8_t code;
  // The least length accepted; a longer block passes too.
  std::uint8_t cdbLength;
  bool media;  // fails while the LUN is not ready or has a unit attention
};

constexpr Opcode kOpcodes[] = {
    {kTestUnitReady, 6, true}, {kRequestSense, 6, false},  {kInquiry, 6, false},
    {kReadCapacity10, 10, true}, {kRead10, 10, true},      {kWrite10, 10, true},
    {kWriteBuffer, 10, false},   {kModeSense10, 10, true}, {kReportId, 12, false},
    {kWriteCdTrack, 10, false},
};

constexpr std::size_t kInquiryLength = 96;
constexpr std::uint8_t kReportIdServiceAction = 0x05;
constexpr std::uint8_t kFlexibleDiskPage = 0x05;
constexpr std::uint8_t kAllPages = 0x3F;
constexpr std::uint8_t kGeometryHeads = 64;
constexpr std::uint8_t kGeometrySectorsPerTrack = 32;
constexpr std::size_t kCdTrackSectorLength = 2352;
// 12 sync bytes, 3 address bytes and the mode byte come before the user data.
constexpr std::size_t kCdUserDataOffset = 16;
constexpr std::uint32_t kCdBlockLength = 2048;
// 2 x 75 frames, so the address 00:02:00 is block 0.
constexpr std::uint32_t kLeadInFrames = 150;  // two seconds before block 0

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 8 | b[at + 1];
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return be16(b, at) << 16 | be16(b, at + 2);
}

// Higher bits of the value are dropped, which putBe32() relies on for its low half.
void putBe16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t value) {
  b[at] = static_cast<std::uint8_t>(value >> 8);
  b[at + 1] = static_cast<std::uint8_t>(value);
}

void putBe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t value) {
  putBe16(b, at, value >> 16);
  putBe16(b, at + 2, value);
}

// Copies `text` into a field of `width` bytes padded with `pad`.
void putText(std::span<std::uint8_t> b, std::size_t at, std::size_t width, const std::string& text, char pad) {
  std::fill_n(b.begin() + at, width, static_cast<std::uint8_t>(pad));
  std::copy_n(text.begin(), std::min(width, text.size()), b.begin() + at);
}

// Replies of commands with an allocation length: as much as the reply, the
// allocation length and the host's buffer allow.
CommandReply sendIn(DataDirection direction, std::span<std::uint8_t> data, std::span<const std::uint8_t> reply,
                    std::size_t allocation) {
  // A 96-byte reply with an allocation length of 36 and a 64-byte buffer sends 36 bytes.
  const std::size_t n = std::min({reply.size(), allocation, data.size()});
  // Tested before the direction, so that an allocation length of 0 succeeds even without a data
  // phase.
  if (n == 0) return CommandReply::good();
  if (direction != DataDirection::In) return CommandReply::check(sense::invalidFieldInCdb());
  std::copy_n(reply.begin(), n, data.begin());
  return CommandReply::good(static_cast<std::uint32_t>(n));
}

// Whether the host's data phase carries the `bytes` the block asks for.
bool phaseFits(DataDirection wanted, DataDirection direction, std::span<std::uint8_t> data, std::uint64_t bytes) {
  // A command that moves nothing fits any phase, and a buffer larger than needed is accepted.
  return bytes == 0 || (direction == wanted && data.size() >= bytes);
}

bool inRange(std::uint64_t first, std::uint64_t count, std::uint64_t blocks) {
  // Subtracts instead of adding, so that large values cannot wrap. Of 10 blocks, first 9 with
  // count 2 fails because 2 > 1, while first 10 with count 0 passes.
  return first <= blocks && count <= blocks - first;
}

// A BCD byte as a number; none when a digit is not decimal.
std::optional<std::uint32_t> fromBcd(std::uint8_t value) {
  if ((value >> 4) > 9 || (value & 0x0F) > 9) return std::nullopt;
  // 0x59 gives 5 x 10 + 9 = 59; 0x5A was refused above.
  return (value >> 4) * 10u + (value & 0x0F);
}

}  // namespace

// The caller must pass a valid LUN index and at least one command byte, as both are used before
// any check.
CommandReply ScsiResponder::respond(std::uint8_t lunIndex, std::span<const std::uint8_t> cdb,
                                    DataDirection direction, std::span<std::uint8_t> data) {
  Lun& lun = m_luns[lunIndex];
  const std::uint8_t code = cdb[0];
  const auto* opcode = std::find_if(std::begin(kOpcodes), std::end(kOpcodes),
                                    [code](const Opcode& o) { return o.code == code; });
  // Report ID needs its fields in the identity, which reportId() reads without testing. The two
  // CD-writing commands exist only in the Kav family, and a CD LUN takes no ordinary write.
  const bool supported = opcode != std::end(kOpcodes) &&
                         !(code == kReportId && !m_identity.reportId) &&
                         !((code == kWriteBuffer || code == kWriteCdTrack) && m_family != Family::Kav) &&
                         !(code == kWrite10 && lun.kind() == LunKind::Cd);
  if (!supported) return CommandReply::check(sense::invalidOpcode());
  // From here on the methods can index the block up to its opcode's length without further tests.
  if (cdb.size() < opcode->cdbLength) return CommandReply::check(sense::invalidFieldInCdb());
  if (opcode->media) {
    // Taking a unit attention also clears it, so one media command fails and the next goes
    // through. It comes after the checks above so that a refused command does not use it up.
    if (const auto condition = lun.takeMediaCondition()) return CommandReply::check(*condition);
  }
  switch (code) {
    case kTestUnitReady:
      return CommandReply::good();
    case kRequestSense:
      return requestSense(lun, cdb, direction, data);
    case kInquiry:
      return inquiry(lun, cdb, direction, data);
    case kReadCapacity10:
      return readCapacity(lun, direction, data);
    case kRead10:
      return read(lun, cdb, direction, data);
    case kWrite10:
      return write(lun, cdb, direction, data);
    case kWriteBuffer:
      return writeBuffer(cdb, direction, data);
    case kModeSense10:
      return modeSense(lun, cdb, direction, data);
    case kReportId:
      return reportId(cdb, direction, data);
    case kWriteCdTrack:
      return writeCdTrack(direction, data);
  }
  return CommandReply::check(sense::invalidOpcode());
}

CommandReply ScsiResponder::inquiry(const Lun& lun, std::span<const std::uint8_t> cdb, DataDirection direction,
                                    std::span<std::uint8_t> data) const {
  // No vital product data pages.
  if ((cdb[1] & 0x03) != 0 || cdb[2] != 0) return CommandReply::check(sense::invalidFieldInCdb());
  std::array<std::uint8_t, kInquiryLength> reply{};
  reply[0] = lun.kind() == LunKind::Cd ? 0x05 : 0x00;
  reply[1] = 0x80;  // removable medium
  reply[2] = 0x04;  // SPC-2
  reply[3] = 0x02;  // response data format
  // Counts the bytes after this one: 96 - 5 = 91.
  reply[4] = kInquiryLength - 5;
  // The three texts fill fields of 8, 16 and 4 bytes, padded with spaces and cut when longer.
  putText(reply, 8, 8, m_identity.vendor, ' ');
  putText(reply, 16, 16, m_identity.product, ' ');
  putText(reply, 32, 4, m_identity.revision, ' ');
  return sendIn(direction, data, reply, be16(cdb, 3));
}

CommandReply ScsiResponder::requestSense(Lun& lun, std::span<const std::uint8_t> cdb, DataDirection direction,
                                         std::span<std::uint8_t> data) const {
  if (cdb[1] & 0x01) return CommandReply::check(sense::invalidFieldInCdb());  // descriptor format
  // The condition goes out as data with good status, where a media command would fail with it. A
  // secured LUN reports no sense.
  const auto reply = (lun.secured() ? sense::none() : lun.condition()).fixed();
  const CommandReply answer = sendIn(direction, data, reply, cdb[4]);
  // Reporting the attention clears it, as takeMediaCondition() does. If the reply was refused, for
  // instance for a wrong direction, it stays for the next command.
  if (!answer.sense && lun.readyState() == ReadyState::UnitAttention) lun.setReady();
  return answer;
}

CommandReply ScsiResponder::readCapacity(const Lun& lun, DataDirection direction,
                                         std::span<std::uint8_t> data) const {
  std::array<std::uint8_t, 8> reply{};
  // The reply holds the last block's address, not the count: 1000 blocks give 999. An empty view
  // gives 0, the same as a view of one block.
  const std::uint64_t last = lun.viewBlocks() ? lun.viewBlocks() - 1 : 0;
  // The field has 32 bits, so a larger address is shown as 0xFFFFFFFF.
  putBe32(reply, 0, static_cast<std::uint32_t>(std::min<std::uint64_t>(last, 0xFFFFFFFF)));
  putBe32(reply, 4, lun.blockSize());
  return sendIn(direction, data, reply, reply.size());
}

CommandReply ScsiResponder::modeSense(const Lun& lun, std::span<const std::uint8_t> cdb, DataDirection direction,
                                      std::span<std::uint8_t> data) const {
  const std::uint8_t page = cdb[2] & 0x3F;
  const std::uint8_t control = cdb[2] >> 6;
  // Only the current values (control 0) of one page are offered, and asking for all pages gives
  // that same page. A CD LUN has none.
  if (lun.kind() == LunKind::Cd || control != 0 || (page != kFlexibleDiskPage && page != kAllPages)) {
    return CommandReply::check(sense::invalidFieldInCdb());
  }
  // Header of 8 bytes without block descriptors, then the flexible-disk page.
  std::array<std::uint8_t, 8 + 32> reply{};
  // The length leaves out its own two bytes: 40 - 2 = 38.
  putBe16(reply, 0, reply.size() - 2);
  reply[3] = lun.writeProtected() ? 0x80 : 0x00;
  const std::uint64_t perCylinder = std::uint64_t{kGeometryHeads} * kGeometrySectorsPerTrack;
  // A cylinder is 64 x 32 = 2048 blocks, so 1,000,000 blocks give 488 and the remainder is not
  // shown. The clamp keeps the number within its 16-bit field and above 0.
  const auto cylinders = std::clamp<std::uint64_t>(lun.viewBlocks() / perCylinder, 1, 0xFFFF);
  reply[8] = kFlexibleDiskPage;
  // The page's length after its two-byte head: 32 - 2 = 30.
  reply[9] = 0x1E;
  reply[12] = kGeometryHeads;
  reply[13] = kGeometrySectorsPerTrack;
  putBe16(reply, 14, lun.blockSize());
  putBe16(reply, 16, static_cast<std::uint32_t>(cylinders));
  return sendIn(direction, data, reply, be16(cdb, 7));
}

CommandReply ScsiResponder::read(const Lun& lun, std::span<const std::uint8_t> cdb, DataDirection direction,
                                 std::span<std::uint8_t> data) const {
  const std::uint64_t first = be32(cdb, 2);
  const std::uint64_t count = be16(cdb, 7);
  // Checked against the view, so blocks of the LUN outside it cannot be reached.
  if (!inRange(first, count, lun.viewBlocks())) return CommandReply::check(sense::lbaOutOfRange());
  const std::uint64_t bytes = count * lun.blockSize();
  if (!phaseFits(DataDirection::In, direction, data, bytes)) return CommandReply::check(sense::invalidFieldInCdb());
  // The view's start is added here: with 512-byte blocks and a view from block 100, block 5 is
  // read at 105 x 512 = 53760. A larger host buffer is filled only up to `bytes`.
  if (!lun.store().read((lun.viewFirst() + first) * lun.blockSize(), data.first(bytes))) {
    return CommandReply::check(sense::unrecoveredReadError());
  }
  return CommandReply::good(static_cast<std::uint32_t>(bytes));
}

CommandReply ScsiResponder::write(Lun& lun, std::span<const std::uint8_t> cdb, DataDirection direction,
                                  std::span<std::uint8_t> data) const {
  const std::uint64_t first = be32(cdb, 2);
  const std::uint64_t count = be16(cdb, 7);
  if (!inRange(first, count, lun.viewBlocks())) return CommandReply::check(sense::lbaOutOfRange());
  const std::uint64_t bytes = count * lun.blockSize();
  if (!phaseFits(DataDirection::Out, direction, data, bytes)) return CommandReply::check(sense::invalidFieldInCdb());
  // Tested after range and data phase, so a bad address on a protected LUN is reported as out of
  // range.
  if (lun.writeProtected()) return CommandReply::check(sense::writeProtected());
  if (!lun.store().write((lun.viewFirst() + first) * lun.blockSize(), data.first(bytes)))
    return CommandReply::check(sense::writeError());
  return CommandReply::good(static_cast<std::uint32_t>(bytes));
}

CommandReply ScsiResponder::reportId(std::span<const std::uint8_t> cdb, DataDirection direction,
                                     std::span<std::uint8_t> data) const {
  if ((cdb[1] & 0x1F) != kReportIdServiceAction) return CommandReply::check(sense::invalidFieldInCdb());
  // Zero-terminated texts: vendor at 4, product at 14, serial at 24 (16
  // characters), firmware at 41.
  const ReportIdFields& fields = *m_identity.reportId;
  // The last 1 is the firmware text's terminating zero: 4 characters make a reply of 46 bytes,
  // whose length field says 42 because it leaves out the first four.
  std::vector<std::uint8_t> reply(41 + fields.firmware.size() + 1, 0);
  putBe16(reply, 2, static_cast<std::uint32_t>(reply.size() - 4));
  // The widths leave one zero byte after each text, at 13, 23 and 40, so that a text filling its
  // field is still terminated.
  putText(reply, 4, 9, fields.vendor, '\0');
  putText(reply, 14, 9, fields.product, '\0');
  putText(reply, 24, 16, m_identity.serial, '\0');
  putText(reply, 41, fields.firmware.size(), fields.firmware, '\0');
  return sendIn(direction, data, reply, be32(cdb, 6));
}

CommandReply ScsiResponder::writeBuffer(std::span<const std::uint8_t> cdb, DataDirection direction,
                                        std::span<std::uint8_t> data) {
  Lun* cd = cdLun();
  if (!cd) return CommandReply::check(sense::lunNotSupported());
  const std::uint64_t first = be32(cdb, 2);
  // The count is a single byte, so one command writes at most 255 CD blocks.
  const std::uint64_t count = cdb[8];
  // Measured against the whole CD, not its view, and write protection does not apply here, unlike
  // in write().
  if (!inRange(first, count, cd->blocks())) return CommandReply::check(sense::lbaOutOfRange());
  const std::uint64_t bytes = count * kCdBlockLength;
  if (!phaseFits(DataDirection::Out, direction, data, bytes)) return CommandReply::check(sense::invalidFieldInCdb());
  if (!cd->store().write(first * kCdBlockLength, data.first(bytes))) return CommandReply::check(sense::writeError());
  return CommandReply::good(static_cast<std::uint32_t>(bytes));
}

// One raw mode-1 sector: sync pattern, header with the address in minutes,
// seconds and frames (BCD), mode 1, then the 2048 user bytes that are stored.
CommandReply ScsiResponder::writeCdTrack(DataDirection direction, std::span<std::uint8_t> data) {
  Lun* cd = cdLun();
  if (!cd) return CommandReply::check(sense::lunNotSupported());
  // Once this passes, the buffer holds at least 2352 bytes, so the fixed offsets below are in
  // range.
  if (!phaseFits(DataDirection::Out, direction, data, kCdTrackSectorLength)) {
    return CommandReply::check(sense::invalidFieldInCdb());
  }
  static constexpr std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  const auto minutes = fromBcd(data[12]);
  const auto seconds = fromBcd(data[13]);
  const auto frames = fromBcd(data[14]);
  // The three numbers are tested for being present before they are read. A minute has 60 seconds
  // and a second 75 frames, so 00:01:75 is refused.
  if (std::memcmp(data.data(), kSync, sizeof kSync) != 0 || data[15] != 1 || !minutes || !seconds || !frames ||
      *seconds >= 60 || *frames >= 75) {
    return CommandReply::check(sense::invalidFieldInParameters());
  }
  // 00:02:16 gives (0 x 60 + 2) x 75 + 16 = 166, which is block 166 - 150 = 16.
  const std::uint32_t address = (*minutes * 60 + *seconds) * 75 + *frames;
  // The lower bound is tested first, as the unsigned subtraction would wrap for an address inside
  // the lead-in.
  if (address < kLeadInFrames || address - kLeadInFrames >= cd->blocks()) {
    return CommandReply::check(sense::invalidFieldInParameters());
  }
  const std::uint64_t block = address - kLeadInFrames;
  // Only the user bytes are kept, so block 16 lands at byte 32768 of the store.
  if (!cd->store().write(block * kCdBlockLength, data.subspan(kCdUserDataOffset, kCdBlockLength))) {
    return CommandReply::check(sense::writeError());
  }
  // Reports the raw sector the host sent, not the 2048 bytes stored.
  return CommandReply::good(static_cast<std::uint32_t>(kCdTrackSectorLength));
}

// The first CD LUN, or null when the drive has none, which the callers answer as an unsupported
// LUN.
Lun* ScsiResponder::cdLun() {
  const auto it = std::find_if(m_luns.begin(), m_luns.end(), [](const Lun& l) { return l.kind() == LunKind::Cd; });
  return it == m_luns.end() ? nullptr : &*it;
}

}  // namespace sim
