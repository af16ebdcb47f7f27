"""The 16-bit quality word and its decoding."""

from ._args import quality_word
from ._native_rules import ua_status as _ua_status

# Bits 7-6 of the low byte.
QUALITY_NAMES = {0b00: "bad", 0b01: "uncertain", 0b10: "not used", 0b11: "good"}

# Bits 5-2, by quality (the OPC Data Access substatus names).
SUBSTATUS_NAMES = {
    "bad": {
        0: "non-specific", 1: "configuration error", 2: "not connected",
        3: "device failure", 4: "sensor failure", 5: "last known value",
        6: "communication failure", 7: "out of service",
        # Beyond OPC Data Access, whose bad substatuses end at 7: OPC UA Part 8
        # gives 8 its own code (Bad_WaitingForInitialData), so it has a name.
        8: "waiting for initial data",
    },
    "uncertain": {
        0: "non-specific", 1: "last usable value", 4: "sensor not accurate",
        5: "engineering units exceeded", 6: "sub-normal",
    },
    "good": {0: "non-specific", 6: "local override"},
    "not used": {},
}

# Bits 1-0.
LIMIT_NAMES = {0: "not limited", 1: "low limited", 2: "high limited", 3: "constant"}


class Quality(int):
    """A quality word as the library left it; an int with named parts.

    Bits 15-8 belong to the host and are never changed by the library. The low
    byte follows the OPC Data Access layout: quality (bits 7-6), substatus
    (bits 5-2) and limit (bits 1-0).
    """

    def __new__(cls, word=0):
        return super().__new__(cls, quality_word("quality", word))

    @property
    def host_bits(self):
        """Bits 15-8, the host's own."""
        return int(self) >> 8

    @property
    def status(self):
        """'good', 'uncertain', 'bad' (or 'not used' for the pattern 10)."""
        return QUALITY_NAMES[(int(self) >> 6) & 0x3]

    @property
    def substatus(self):
        """Bits 5-2 as a number, 0 to 15."""
        return (int(self) >> 2) & 0xF

    @property
    def substatus_name(self):
        return SUBSTATUS_NAMES[self.status].get(self.substatus, "reserved (%d)" % self.substatus)

    @property
    def limit(self):
        """'not limited', 'low limited', 'high limited' or 'constant'."""
        return LIMIT_NAMES[int(self) & 0x3]

    @property
    def is_good(self):
        return self.status == "good"

    @property
    def is_uncertain(self):
        return self.status == "uncertain"

    @property
    def is_bad(self):
        return self.status == "bad"

    @property
    def ua_status(self):
        """The OPC UA StatusCode of this quality, as the kvrsig tool gives it.

        By OPC UA Part 8, Annex A: the quality and substatus give the code,
        the limit bits its limit bits (with the DataValue info type). It is
        computed by the compiled part; without it NativeUnavailableError is
        raised.
        """
        return _ua_status(int(self))

    def describe(self):
        """E.g. 'uncertain, engineering units exceeded, high limited'."""
        return "%s, %s, %s" % (self.status, self.substatus_name, self.limit)

    def __repr__(self):
        return "Quality(0x%04X: %s)" % (int(self), self.describe())

    __str__ = __repr__


# The low bytes the conversions produce.
GOOD = 0xC0                    # ORed in by every call; substatus and limit kept
EGU_EXCEEDED_HIGH = 0x56       # uncertain, engineering units exceeded, high limited
SENSOR_FAILURE = 0x10          # bad, sensor failure; limit bits kept
DEVICE_FAILURE = 0x0C          # bad, device failure, not limited
CONFIG_ERROR = 0x04            # bad, configuration error; limit bits kept
