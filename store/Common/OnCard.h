// Every record that reaches the card or a caller's buffer is a packed struct
// of exact-width fields whose offsets are asserted beside it. The card is
// little-endian and so is every target we build for; this is checked once
// here so that the structs can be copied to and from the bytes as they are.
#pragma once

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "on-card records are little-endian");
