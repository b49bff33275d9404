export function EmptyState({ onCreate }: { onCreate: () => void }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-3 text-center">
      <div className="emoji text-5xl" aria-hidden>
        🪞
      </div>
      <div className="text-lg font-semibold text-slate-700">还没有镜户</div>
      <div className="text-sm text-slate-400">点击右上角「新建镜户」，一个浏览器从此变成好几个</div>
      <button type="button" className="btn-primary mt-2 px-5 py-2 text-sm" onClick={onCreate}>
        创建第一个镜户
      </button>
    </div>
  );
}
