// What the export writers need to know of a JPEG page file to carry it into a PDF or TIFF file as
// it is: its frame, its colour components and its density, read from the markers before the
// first scan without decoding anything.
#pragma once

#include <QString>

struct JpegHeader
{
    unsigned width = 0;
    unsigned height = 0;
    int components = 0;
    int precision = 0;
    bool baseline = false;     // a baseline frame (SOF0)
    int hSampling[4] = {};     // sampling factors of the first four components
    int vSampling[4] = {};
    int componentIds[4] = {};
    bool jfif = false;
    bool adobe = false;        // Adobe APP14 marker
    int adobeTransform = -1;   // its colour transform, -1 without the marker
    bool hasDensity = false;   // the JFIF density gives a resolution
    double dpiX = 72.0;
    double dpiY = 72.0;

    // True when the components are YCbCr by the rules a JPEG decoder follows.
    bool isYCbCr() const;
};

// Reads the header of the JPEG file at `path`. False when the file is no JPEG, ends before its
// first scan, or its frame is of a process that not every reader decodes (arithmetic coding,
// lossless, hierarchical).
bool brvReadJpegHeader(const QString &path, JpegHeader &header);
