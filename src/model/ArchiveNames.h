#pragma once

namespace moravela::ArchiveNames {

// The fixed, untranslated folder that holds the archive folders of a disk. Here, below every
// engine, because the copy engine's sweep of leftovers looks into it too.
inline constexpr char root[] = "Moravela Archive";

}  // namespace moravela::ArchiveNames
