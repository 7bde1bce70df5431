// Every DVD-Video information record: the shared attribute records, the program chain and the
// title set information tables, with the video manager's cell address table and VOBU map.
#pragma once

#include "formats/DVD/Attributes.h"
#include "formats/DVD/ProgramChain.h"
#include "formats/DVD/TitleSet.h"
#include "formats/DVD/Vmgi.h"
