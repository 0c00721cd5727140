/*
 * s120 scanner driver: the 26 exported functions and the records they exchange
 * with a scanning application. Usable from C and C++.
 *
 * All records are little-endian and byte-packed. Lengths in window fields are in
 * units of 1/300 inch.
 */
#ifndef S120_S120_H
#define S120_S120_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define S120_CALL __stdcall
#define S120_CDECL __cdecl
#else
#define S120_CALL
#define S120_CDECL
#endif

#if defined(S120_BUILDING_LIBRARY)
#if defined(_WIN32)
#define S120_API
#else
#define S120_API __attribute__((visibility("default")))
#endif
#else
#define S120_API
#endif

#if defined(__cplusplus)
#define S120_STATIC_ASSERT static_assert
#else
#define S120_STATIC_ASSERT _Static_assert
#endif

#if defined(__cplusplus)
extern "C" {
#endif

#pragma pack(push, 1)

/* The caller's description of a scan (SetScanParameter). */
typedef struct ScanRequest {
    uint16_t wLeft;     /* left edge of the window */
    uint16_t wTop;      /* top edge of the window */
    uint16_t wWidth;    /* window width */
    uint16_t wLength;   /* window length */
    uint16_t wPixels;   /* pixels per line delivered */
    uint16_t wLines;    /* lines delivered */
    uint8_t byMode;     /* 0 one-bit, 1-2 grey, 3 and above colour */
    uint8_t byReserved; /* must be 0 */
    uint8_t byBits;     /* bits per sample (mode 4: per pixel) */
    uint8_t reserved15[6];
    uint8_t byChannel; /* grey channel: 1 red, 2 green, 3 blue */
    uint8_t reserved22[10];
    uint16_t wXRes; /* dpi */
    uint16_t wYRes; /* dpi, must equal wXRes */
} ScanRequest;

/* Filled by GetScannerAbility. */
typedef struct AbilityInfo {
    char modelName[8];
    char version[4]; /* no terminator */
    uint16_t opticalResolution;
    uint16_t maxXResolution;
    uint16_t maxYResolution;
    uint8_t capability18;
    uint8_t capability19;
    uint8_t capability20;
    uint8_t capability21;
    uint16_t maxWidth;  /* 1/300 inch */
    uint16_t maxLength; /* 1/300 inch */
    uint8_t reserved26[18];
} AbilityInfo;

/* Filled by GetScannerAbilityEx. */
typedef struct AbilityInfoEx {
    char vendor[12];
    char modelName[20];
    char version[8];
    char interfaceName[12];
    char unknown[8];
    uint8_t reserved60[8];
    uint32_t capabilities68;
    uint32_t capabilities72;
    uint8_t reserved76[4];
    uint16_t maxWidth;
    uint16_t maxLength;
    uint16_t field84;
    uint16_t field86;
    uint16_t resolutions[5];
    uint16_t field98;
    uint16_t field100;
    uint8_t reserved102[2];
    uint8_t field104;
    uint8_t field105;
    uint8_t field106;
    uint8_t field107;
    uint8_t field108;
    uint8_t field109;
    uint8_t field110;
    uint8_t field111;
    uint8_t field112;
    uint8_t field113;
    uint8_t reserved114[28];
} AbilityInfoEx;

/* Filled by InitialButton: 3, 3, 4. */
typedef struct ButtonInfo {
    uint32_t buttonCount;
    uint16_t field4;
    uint16_t field6;
} ButtonInfo;

/* Filled by ReadPushButton. */
typedef struct ButtonReport {
    uint8_t pressFlag;  /* 0x81 when a press is reported */
    uint8_t buttonCode; /* 1, 2, 3; 0 for none */
    uint8_t reserved2[4];
    uint8_t pressed; /* 1 when a press is reported */
    uint8_t reserved7[9];
} ButtonReport;

/* The raw service scan settings (SendRawDataControl); only the first word is used. */
typedef struct RawScanSettings {
    uint16_t resolution; /* dpi */
    uint8_t reserved2[30];
} RawScanSettings;

/* Filled by ReadFlashRAMInfo. */
typedef struct FlashRamInfo {
    uint8_t field0;
    uint8_t field1;
    uint8_t reserved2[8];
    uint32_t rawBytes; /* bytes of the raw service scan */
    uint8_t reserved14[26];
} FlashRamInfo;

#pragma pack(pop)

S120_STATIC_ASSERT(sizeof(ScanRequest) == 36, "ScanRequest is 36 bytes");
S120_STATIC_ASSERT(offsetof(ScanRequest, byMode) == 12, "byMode at 12");
S120_STATIC_ASSERT(offsetof(ScanRequest, byBits) == 14, "byBits at 14");
S120_STATIC_ASSERT(offsetof(ScanRequest, byChannel) == 21, "byChannel at 21");
S120_STATIC_ASSERT(offsetof(ScanRequest, wXRes) == 32, "wXRes at 32");
S120_STATIC_ASSERT(offsetof(ScanRequest, wYRes) == 34, "wYRes at 34");
S120_STATIC_ASSERT(sizeof(AbilityInfo) == 44, "AbilityInfo is 44 bytes");
S120_STATIC_ASSERT(offsetof(AbilityInfo, version) == 8, "version at 8");
S120_STATIC_ASSERT(offsetof(AbilityInfo, capability18) == 18, "capability at 18");
S120_STATIC_ASSERT(offsetof(AbilityInfo, maxWidth) == 22, "maxWidth at 22");
S120_STATIC_ASSERT(offsetof(AbilityInfo, maxLength) == 24, "maxLength at 24");
S120_STATIC_ASSERT(sizeof(AbilityInfoEx) == 142, "AbilityInfoEx is 142 bytes");
S120_STATIC_ASSERT(offsetof(AbilityInfoEx, modelName) == 12, "modelName at 12");
S120_STATIC_ASSERT(offsetof(AbilityInfoEx, version) == 32, "version at 32");
S120_STATIC_ASSERT(offsetof(AbilityInfoEx, interfaceName) == 40, "interface at 40");
S120_STATIC_ASSERT(offsetof(AbilityInfoEx, unknown) == 52, "unknown at 52");
S120_STATIC_ASSERT(offsetof(AbilityInfoEx, capabilities68) == 68, "capabilities at 68");
S120_STATIC_ASSERT(offsetof(AbilityInfoEx, maxWidth) == 80, "maxWidth at 80");
S120_STATIC_ASSERT(offsetof(AbilityInfoEx, resolutions) == 88, "resolutions at 88");
S120_STATIC_ASSERT(offsetof(AbilityInfoEx, field98) == 98, "field at 98");
S120_STATIC_ASSERT(offsetof(AbilityInfoEx, field104) == 104, "field at 104");
S120_STATIC_ASSERT(offsetof(AbilityInfoEx, field113) == 113, "field at 113");
S120_STATIC_ASSERT(sizeof(ButtonInfo) == 8, "ButtonInfo is 8 bytes");
S120_STATIC_ASSERT(sizeof(ButtonReport) == 16, "ButtonReport is 16 bytes");
S120_STATIC_ASSERT(offsetof(ButtonReport, pressed) == 6, "pressed at 6");
S120_STATIC_ASSERT(sizeof(RawScanSettings) == 32, "RawScanSettings is 32 bytes");
S120_STATIC_ASSERT(sizeof(FlashRamInfo) == 40, "FlashRamInfo is 40 bytes");
S120_STATIC_ASSERT(offsetof(FlashRamInfo, rawBytes) == 10, "rawBytes at 10");

/* Ordinals 1-26. Results: 1 success, 0 failure; the reason is read with GetScannerStatus. */
S120_API int32_t S120_CALL InitializeDriver(void);
S120_API int32_t S120_CALL TerminateDriver(void);
S120_API int32_t S120_CALL InitializeScanner(void);
S120_API int32_t S120_CALL GetScannerAbility(AbilityInfo* info);
S120_API int32_t S120_CALL GetScannerAbilityEx(AbilityInfoEx* info);
S120_API int32_t S120_CALL ResetScanner(uint32_t ignored);
S120_API int32_t S120_CALL SetScanParameter(ScanRequest* request);
S120_API int32_t S120_CALL StartScan(void);
S120_API int32_t S120_CALL ReadScan(uint32_t ignored, uint8_t* buffer, uint32_t byteCount);
S120_API int32_t S120_CALL StopScan(void);
S120_API int32_t S120_CALL SetGammaTable(const uint8_t* table, uint32_t channel, uint32_t count);
S120_API int32_t S120_CALL GetScannerStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* status);
S120_API int32_t S120_CALL LampOn(void);
S120_API int32_t S120_CALL LampOff(void);
S120_API int32_t S120_CALL SetPowerSaveTime(uint32_t minutes);
S120_API int32_t S120_CALL ResetPushButton(void);
S120_API int32_t S120_CALL CheckPushButton(uint32_t ignored);
S120_API int32_t S120_CALL InitialButton(ButtonInfo* info);
S120_API int32_t S120_CALL ReadPushButton(ButtonReport* report);
S120_API int32_t S120_CALL ShadingCalibration(uint32_t calibrationType);
S120_API int32_t S120_CALL SendRawDataControl(RawScanSettings* settings);
S120_API int32_t S120_CALL ReadFlashRAMInfo(FlashRamInfo* info);
S120_API int32_t S120_CALL ReadFlashRAMData(uint8_t* buffer, uint32_t byteCount, uint32_t ignored);
S120_API int32_t S120_CALL GetLightStatus(uint8_t* status);
S120_API int32_t S120_CALL SetModelNumber(uint32_t modelNumber, uint32_t* result);
S120_API int32_t S120_CDECL SetMemberOfStructure(uint32_t ignored1, uint32_t ignored2,
                                                 const void* record, uint32_t value,
                                                 uint32_t* result);

#if defined(__cplusplus)
}
#endif

#endif /* S120_S120_H */
