// A stage list as readable text for logs and tests: "id{values} id{values} ...", the
// values of each parameter block in field order, its byte tables left out.
#ifndef IMAGEPROCESSLISTSTRING_H
#define IMAGEPROCESSLISTSTRING_H

#include <string>

#include "ImageProcessParams.h"

std::string ImageProcessStageToString(const CImageProcess_InitializeParameter& entry);
std::string ImageProcessListToString(unsigned count, const CImageProcess_InitializeParameter* list);

#endif
