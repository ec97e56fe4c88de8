// Calendar events from a vCalendar text or a bare vEvent.
#ifndef BARCODE_CONTENT_VCALENDAR_PARSER_H_
#define BARCODE_CONTENT_VCALENDAR_PARSER_H_

#include <cstdint>
#include <string>

#include "barcode/barcode_result.h"

namespace barcode {

// Claims `rawValue` of `result` when it begins with "BEGIN:VCALENDAR" or
// "BEGIN:VEVENT" (case sensitive). Fills `calendarEvent` from the SUMMARY,
// DESCRIPTION, LOCATION, ORGANIZER, STATUS, DTSTART and DTEND lines of the
// whole text (events are not told apart: the last value of each wins), sets
// `valueFormat` 11 and `displayValue` to the summary and returns true.
// Otherwise returns false and changes nothing.
bool ParseVCalendar(BarcodeResult* result);

// Reads "YYYYMMDD", "YYYYMMDDTHHMMSS" or the same followed by "Z" (UTC) into
// `out`, storing each part as soon as it parses, and on success `isUtc` and
// `rawValue`. False for any other length (then `out` is untouched) or when a
// part is not all digits (the parts read before it stay stored).
bool ParseCalendarDateTime(const std::string& text, CalendarDateTime* out);

// The decimal value of `text`, which must be all digits (an empty text is 0).
// False for any other byte, and when the value exceeds int32.
bool ParseDigits(const std::string& text, int32_t* out);

}  // namespace barcode

#endif  // BARCODE_CONTENT_VCALENDAR_PARSER_H_
