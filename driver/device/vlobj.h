// VLObj: the status holder shared by the command object and the model profiles, and the
// status table that maps every long status code to a short code and a text.
#ifndef VLOBJ_H
#define VLOBJ_H

#include <cstdint>

struct VlErrorRecord {
    uint32_t dwShort;
    uint32_t dwLong;
    char szText[32];
};

// One status interface for every holder: callers read a holder's pair through a VLObj*
// and get what the holder itself reports. A derived class that keeps its pair elsewhere
// (per thread on the command object, a short code of its own on the image processor)
// overrides the accessors; GetDescription always follows GetLongStatus.
class VLObj {
public:
    static const VlErrorRecord ErrorTable[64];

    virtual ~VLObj() = default;
    virtual uint32_t GetStatus() const;
    const char* GetDescription() const;
    virtual uint32_t GetLongStatus() const { return dwLongStatus; }
    virtual void SetLongStatus(uint32_t status) { dwLongStatus = status; }

    static uint32_t GetShortStatusFromLong(uint32_t longStatus);
    // Short code with the paper-jam range applied, as GetStatus reports it.
    static uint32_t ShortStatusOf(uint32_t longStatus);
    static const char* DescriptionOf(uint32_t longStatus);

protected:
    uint32_t dwLongStatus = 0;
};

#endif
