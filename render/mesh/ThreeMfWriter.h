// The solid to print as a 3MF package, written by lib3mf: one mesh object, or one for each of its shells, in
// millimetres, the unit named in the file.
#ifndef RENDER_THREEMFWRITER_H
#define RENDER_THREEMFWRITER_H

#include "render/mesh/PrintSolid.h"

#include <string>
#include <vector>

// The package's bytes, the same for the same solid (its identifiers are fixed, not drawn at random). False with the
// library's reason in error.
bool threeMfBytes(const SolidMesh& solid, bool eachPart, std::vector<unsigned char>& bytes, std::string& error);

#endif
