import { Package } from "lucide-react";

/** The plugin's own icon, or the package picture where it has none. */
export function PluginIcon({ src, className, fallback }: { src: string; className: string; fallback: string }) {
  if (src) return <img src={src} alt="" className={`${className} shrink-0 object-contain`} draggable={false} />;
  return <Package className={`${fallback} shrink-0`} aria-hidden />;
}
