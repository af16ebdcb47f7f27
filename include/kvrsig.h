/*
 * kvrsig.h - the public interface of the KVRSig signal-conditioning library.
 *
 * A host turns every raw device word it reads into a 32-bit float engineering
 * value with InputSigCond32, and every engineering value it writes back into a
 * raw word with OutputSigCond32, under one of the 21 conditioning types of a
 * fixed catalogue. The catalogue is learnt through the four *SigCond functions.
 *
 * This header is the whole interface: what is not declared here is not API.
 * It compiles as C99 and as C++.
 *
 * Pointers are not checked. Every pointer a call uses must be valid for it;
 * which ones a call uses is said with each function below. Nothing is kept
 * after the call returns.
 *
 * Threads: conversions, ParseSigCond and DisplaySigCond may run on any number
 * of threads at once. GetFirstSigCond/GetNextSigCond share one process-wide
 * position; a host that enumerates from several threads serializes them. No
 * two calls may update the same quality word at the same time.
 */
#ifndef KVRSIG_H
#define KVRSIG_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(KVRSIG_BUILDING)
#    define KVRSIG_API /* exported through src/kvrsig.def with fixed ordinals */
#  else
#    define KVRSIG_API __declspec(dllimport)
#  endif
#  define KVRSIG_CALL __cdecl
#elif defined(__GNUC__)
#  define KVRSIG_API __attribute__((visibility("default")))
#  define KVRSIG_CALL
#else
#  define KVRSIG_API
#  define KVRSIG_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Row index of the conditioning catalogue, 0 to 20; above 20 is unknown. */
typedef uint32_t SigCondType;

/* The catalogue rows. Their order is fixed: hosts store these numbers. */
#define SIGCOND_NONE  0u  /* "None" No Signal Conditioning          */
#define SIGCOND_12BN  1u  /* "12BN" 12 Bit Binary with No Alarming  */
#define SIGCOND_12AL  2u  /* "12AL" 12 Bit Binary with Alarming     */
#define SIGCOND_15BN  3u  /* "15BN" 15 Bit Binary with No Alarming  */
#define SIGCOND_15AL  4u  /* "15AL" 15 Bit Binary with Alarming     */
#define SIGCOND_LIN   5u  /* "Lin"  Linear Signal Conditioning      */
#define SIGCOND_3BCD  6u  /* "3BCD" 3 Digit Binary Coded Decimal    */
#define SIGCOND_4BCD  7u  /* "4BCD" 4 Digit Binary Coded Decimal    */
#define SIGCOND_13BN  8u  /* "13BN" 13 Bit Binary with No Alarming  */
#define SIGCOND_13AL  9u  /* "13AL" 13 Bit Binary with Alarming     */
#define SIGCOND_8BN   10u /* "8BN"  8 Bit Binary with No Alarming   */
#define SIGCOND_8AL   11u /* "8AL"  8 Bit Binary with Alarming      */
#define SIGCOND_LVZ   12u /* "LVZ"  Live Zero                       */
#define SIGCOND_LZ12  13u /* "LZ12" Live Zero 12 Bit Binary         */
#define SIGCOND_LZ15  14u /* "LZ15" Live Zero 15 Bit Binary         */
#define SIGCOND_SQR   15u /* "SQR"  Square Root (trailing space)    */
#define SIGCOND_SQ12  16u /* "SQ12" Square Root 12 Bit Binary       */
#define SIGCOND_SQ15  17u /* "SQ15" Square Root 15 Bit Binary       */
#define SIGCOND_REG   18u /* "REG"  0 - 9999 Binary                 */
#define SIGCOND_15RN  19u /* "15RN" 15 Bit Binary with Range Checking */
#define SIGCOND_12CL  20u /* "12CL" 12 Bit Clamp                    */
#define SIGCOND_COUNT 21u

/* Result codes of the catalogue functions. */
#define SC_OK               0   /* success */
#define SC_BUFFER_TOO_SMALL 8   /* a capacity is below the text's length plus one */
#define SC_NO_MORE          31  /* enumeration past the last row, or index above 20 */
#define SC_UNKNOWN_CODE     123 /* no row has the given code */

/* Buffer sizes that always suffice for a code and a description, NUL included. */
#define SIGCOND_CODE_CAPACITY 5u
#define SIGCOND_DESC_CAPACITY 34u

/* RawFormatFlags: how the raw word is laid out. Other bits are ignored. */
#define RAW_SIGNED 0x80000000u /* two's-complement signed raw value */
#define RAW_32BIT  0x40000000u /* 32 bits wide (clear: 16 bits)      */

/*
 * QualityWord: bits 15-8 are the host's and never change; the low byte follows
 * the OPC Data Access layout, quality (7-6), substatus (5-2) and limit (1-0).
 */
#define KVRSIG_QUALITY_MASK   0x00C0u /* bits 7-6: 00 bad, 01 uncertain, 11 good */
#define KVRSIG_SUBSTATUS_MASK 0x003Cu /* bits 5-2 */
#define KVRSIG_LIMIT_MASK     0x0003u /* bits 1-0: none, low, high, constant */

/* Low bytes the conversions produce (the limit bits noted where kept). */
#define KVRSIG_QUALITY_GOOD              0x00C0u /* ORed in; substatus and limit kept */
#define KVRSIG_QUALITY_EGU_EXCEEDED_HIGH 0x0056u /* uncertain, EGU exceeded, high limited */
#define KVRSIG_QUALITY_SENSOR_FAILURE    0x0010u /* bad, sensor failure, limit kept */
#define KVRSIG_QUALITY_DEVICE_FAILURE    0x000Cu /* bad, device failure, not limited */
#define KVRSIG_QUALITY_CONFIG_ERROR      0x0004u /* bad, configuration error, limit kept */

/*
 * Sets the enumeration position to row 0 and returns that row.
 * *codeLen and *descLen hold the buffers' capacities in bytes on entry and the
 * texts' lengths (without NUL) on SC_OK. Nothing is written on failure.
 * Pointers (here and in GetNextSigCond and DisplaySigCond): codeLen and
 * descLen must be valid on every call. A buffer is written only on SC_OK, so
 * a buffer whose capacity is too small for its text is never touched and may
 * be NULL.
 * @return SC_OK or SC_BUFFER_TOO_SMALL (the position is 0 either way).
 */
KVRSIG_API int32_t KVRSIG_CALL GetFirstSigCond(char *codeBuf, uint32_t *codeLen,
                                               char *descBuf, uint32_t *descLen);

/*
 * Advances the enumeration position by one, then returns the row it names.
 * The position moves before any check, so a row that did not fit is skipped.
 * Right after loading, the first call returns row 1. Past row 20 the position
 * stays at the end: every later call returns SC_NO_MORE, however many there
 * are, until GetFirstSigCond starts over.
 * @return SC_OK, SC_BUFFER_TOO_SMALL, or SC_NO_MORE past row 20.
 */
KVRSIG_API int32_t KVRSIG_CALL GetNextSigCond(char *codeBuf, uint32_t *codeLen,
                                              char *descBuf, uint32_t *descLen);

/*
 * Looks a code up, as a whole string, ASCII letters compared without case,
 * nothing trimmed. The empty string is "None". *typeOut is always written.
 * Pointers: codeText must be a NUL-terminated string (at most its first five
 * bytes are read) and typeOut valid, on every call.
 * @return SC_OK with the row index, or SC_UNKNOWN_CODE with 21.
 */
KVRSIG_API int32_t KVRSIG_CALL ParseSigCond(const char *codeText, SigCondType *typeOut);

/*
 * Returns code and description of row `type`, with the buffer rules of
 * GetFirstSigCond. Leaves the enumeration position alone.
 * @return SC_OK, SC_BUFFER_TOO_SMALL, or SC_NO_MORE when type is above 20.
 */
KVRSIG_API int32_t KVRSIG_CALL DisplaySigCond(SigCondType type, char *codeBuf, uint32_t *codeLen,
                                              char *descBuf, uint32_t *descLen);

/*
 * Raw device word to engineering value under `type`, mapping the raw scale
 * onto eguLow .. eguLow + eguSpan. Marks the quality good first; the type's
 * routine may then flag it. A type above 20 sets the configuration-error
 * quality.
 *
 * *engResult is never read. It keeps what it held on exactly these paths,
 * and is written on every other:
 *   a type above 20                          low byte 0x04 + old limit bits
 *   "3BCD", "4BCD": a digit above 9          low byte 0x10 + old limit bits
 *   "15RN": bit 15 set                       low byte 0x0C
 *   "LVZ", "LZ12", "LZ15": a word (signed)
 *     below the live zero or above full scale low byte 0x0C
 *   "LZ15": the word 32767                   low byte 0x56
 * The quality word alone does not tell whether a value was written: 0x56 is
 * also what "12AL", "13AL", "15AL" and "8AL" set for a word out of their
 * scale, and they do write its scaled value. A host that must know puts a
 * marker it can recognise into *engResult before the call.
 *
 * Pointers: quality must be valid on every call. engResult must be valid for
 * every type from 0 to 20, whatever the raw word; it may be NULL only with a
 * type above 20. The two must not overlap.
 */
KVRSIG_API void KVRSIG_CALL InputSigCond32(SigCondType type, float eguLow, float eguSpan,
                                           uint32_t rawValue, float *engResult,
                                           uint32_t rawFormat, uint16_t *quality);

/*
 * Engineering value to raw word under `type`. Marks the quality good, or sets
 * the configuration-error quality for a type above 20 (then *rawResult keeps
 * what it held); otherwise all 32 bits of *rawResult are written, whatever the
 * value, and the quality is not flagged: no value is refused or reported in
 * this direction, so the host checks what it writes.
 *
 * Pointers: quality must be valid on every call; rawResult for every type
 * from 0 to 20, and may be NULL only with a type above 20.
 */
KVRSIG_API void KVRSIG_CALL OutputSigCond32(SigCondType type, float eguLow, float eguSpan,
                                            float engValue, int32_t *rawResult,
                                            uint32_t rawFormat, uint16_t *quality);

#ifdef __cplusplus
}
#endif

#endif /* KVRSIG_H */
