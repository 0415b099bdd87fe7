// The resource libraries carry only compiled-in data; this empty unit gives
// the static library a member so that it can be linked like any other.
namespace brivantel { int resourcesAnchor = 0; }
