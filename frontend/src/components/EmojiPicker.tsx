import { useEffect, useRef } from "react";
import { EMOJI_PALETTE, isCompound } from "../derive";

interface Props {
  value: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onChange: (emoji: string) => void;
}

export function EmojiPicker({ value, open, onOpenChange, onChange }: Props) {
  const boxRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    // The toggle button lives in the same box, so pressing it is not an outside click.
    const onDown = (e: MouseEvent) => {
      if (boxRef.current && !boxRef.current.contains(e.target as Node)) onOpenChange(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open, onOpenChange]);

  return (
    <div ref={boxRef} className="relative">
      <button
        type="button"
        aria-label="头像"
        aria-expanded={open}
        className="emoji flex h-[34px] w-full items-center justify-center overflow-hidden rounded-lg border border-slate-200 bg-white text-lg whitespace-nowrap transition hover:border-blue-300"
        onClick={() => onOpenChange(!open)}
      >
        {value}
      </button>
      {open && (
        <div
          className="absolute top-full right-0 z-10 mt-1 w-64 rounded-xl border border-slate-200 bg-white p-2.5 shadow-xl"
          data-testid="emoji-palette"
        >
          <div className="grid grid-cols-8 gap-0.5">
            {EMOJI_PALETTE.map((emoji) => (
              <button
                key={emoji}
                type="button"
                className={`emoji h-7 rounded-md leading-none whitespace-nowrap transition hover:bg-slate-100 ${
                  isCompound(emoji) ? "text-[10px]" : "text-base"
                } ${
                  emoji === value ? "bg-blue-50 ring-1 ring-blue-200" : ""
                }`}
                onClick={() => {
                  onChange(emoji);
                  onOpenChange(false);
                }}
              >
                {emoji}
              </button>
            ))}
          </div>
          <input
            className="field emoji mt-2 text-center text-base"
            maxLength={4}
            placeholder="也可直接输入 emoji"
            aria-label="自定义 emoji"
            value={value}
            onChange={(e) => onChange(e.target.value)}
          />
        </div>
      )}
    </div>
  );
}
