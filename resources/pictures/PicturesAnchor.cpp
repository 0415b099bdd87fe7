// The pictures library carries only compiled-in data; this unit gives the
// static library a member so that it can be linked like any other.
namespace brivantel { int picturesAnchor = 0; }
