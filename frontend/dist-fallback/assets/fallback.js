// A stand-in page: lists the avatars through the desktop bridge until the real page is built.

const handler = window.webkit?.messageHandlers?.pluvara;

async function call(op, ...args) {
  if (!handler) throw new Error("没有桥接通道");
  const text = await handler.postMessage({ op, args });
  return JSON.parse(text);
}

window.__pluvaraEmit = (name, args) => {
  if (name === "browser:download-progress") {
    document.getElementById("progress").textContent = `下载进度 ${args[0]}`;
  }
};

function show(avatars) {
  const list = document.getElementById("avatars");
  list.replaceChildren(
    ...avatars.map((a) => {
      const li = document.createElement("li");
      li.textContent = `${a.emoji} ${a.name}（${a.status === "running" ? "运行中" : "已停止"}）`;
      return li;
    }),
  );
  document.getElementById("status").textContent = `共 ${avatars.length} 个镜户`;
}

async function refresh() {
  const status = document.getElementById("status");
  try {
    show((await call("ListAvatars")) ?? []);
    status.classList.remove("error");
  } catch (e) {
    status.textContent = e?.message || String(e);
    status.classList.add("error");
  }
}

handler?.postMessage({ op: "__ready", args: [] });
refresh();
setInterval(refresh, 1000);
