/* Behaviour of published book pages: the navigation drawer and tree, the title filter,
   the tables of contents, images loaded from data-src as they come into view, and the
   formulas of class block-formula typeset with KaTeX (bundled before this file). */
(function () {
  "use strict";

  function $(id) {
    return document.getElementById(id);
  }

  function each(list, fn) {
    Array.prototype.forEach.call(list, fn);
  }

  function children(el, className) {
    return Array.prototype.filter.call(el.children, function (c) {
      return c.classList.contains(className);
    });
  }

  /* Drawer (narrow screens) */

  function setupDrawer() {
    var button = $("js-drawer-button");
    var mask = $("js-mask");
    if (!button) return;
    button.addEventListener("click", function () {
      document.body.classList.toggle("kv-drawer-open");
    });
    if (mask) {
      mask.addEventListener("click", function () {
        document.body.classList.remove("kv-drawer-open");
      });
    }
  }

  /* Navigation tree */

  function setOpen(node, open) {
    node.classList.toggle("open", open);
    each(children(node, "kv-tree-children"), function (box) {
      box.hidden = !open;
    });
  }

  function openAncestors(node) {
    var parent = node.parentElement;
    while (parent) {
      if (parent.classList.contains("kv-tree-node")) setOpen(parent, true);
      parent = parent.parentElement;
    }
  }

  function setupTree() {
    var tree = $("js-tree");
    if (!tree) return;
    tree.addEventListener("click", function (event) {
      var expander = event.target.closest(".kv-tree-expander");
      if (!expander) return;
      var node = expander.closest(".kv-tree-node");
      setOpen(node, !node.classList.contains("open"));
    });
    var active = tree.querySelector(".kv-tree-node.active");
    if (active) {
      openAncestors(active);
      if (children(active, "kv-tree-children").length) setOpen(active, true);
      // Scroll the tree alone: scrolling the item into view would move the page too.
      var item = active.querySelector(".kv-tree-item");
      if (item) {
        var offset = item.getBoundingClientRect().top - tree.getBoundingClientRect().top;
        tree.scrollTop += offset - tree.clientHeight / 2;
      }
    }
  }

  /* Title filter */

  function titleOf(node) {
    var link = node.querySelector(".kv-tree-link");
    return link ? link.textContent.toLowerCase() : "";
  }

  // Shows the nodes whose title holds `text` and their ancestors; returns whether any
  // node of `list` stays visible.
  function filterList(list, text) {
    var any = false;
    each(children(list, "kv-tree-node"), function (node) {
      var own = titleOf(node).indexOf(text) >= 0;
      var below = false;
      each(children(node, "kv-tree-children"), function (box) {
        each(children(box, "kv-tree-list"), function (sub) {
          if (filterList(sub, text)) below = true;
        });
      });
      var visible = own || below;
      node.classList.toggle("kv-filtered-out", !visible);
      if (below) setOpen(node, true);
      if (visible) any = true;
    });
    return any;
  }

  function clearFilter(tree) {
    each(tree.querySelectorAll(".kv-tree-node"), function (node) {
      node.classList.remove("kv-filtered-out");
      setOpen(node, false);
    });
    var active = tree.querySelector(".kv-tree-node.active");
    if (active) {
      openAncestors(active);
      if (children(active, "kv-tree-children").length) setOpen(active, true);
    }
  }

  function setupFilter() {
    var input = $("txtTitleFilter");
    var clear = $("js-filter-clear");
    var tree = $("js-tree");
    if (!input || !tree) return;
    var box = input.parentElement;
    var empty = document.createElement("div");
    empty.className = "kv-tree-empty";
    empty.textContent = "没有匹配的标题";
    empty.hidden = true;
    tree.appendChild(empty);

    function apply() {
      var text = input.value.trim().toLowerCase();
      box.classList.toggle("kv-filtering", input.value.length > 0);
      if (!text) {
        clearFilter(tree);
        empty.hidden = true;
        return;
      }
      var any = false;
      each(children(tree, "kv-tree-list"), function (list) {
        if (filterList(list, text)) any = true;
      });
      empty.hidden = any;
    }

    input.addEventListener("input", apply);
    if (clear) {
      clear.addEventListener("click", function () {
        input.value = "";
        apply();
        input.focus();
      });
    }
  }

  /* Tables of contents */

  function tocList(headings, onPick) {
    var list = document.createElement("ul");
    list.className = "kv-toc-list";
    headings.forEach(function (h) {
      var li = document.createElement("li");
      li.className = "kv-toc-entry kv-toc-level-" + h.level;
      var a = document.createElement("a");
      a.href = "#" + encodeURIComponent(h.el.id);
      a.textContent = h.text;
      a.title = h.text;
      if (onPick) a.addEventListener("click", onPick);
      li.appendChild(a);
      list.appendChild(li);
    });
    return list;
  }

  function collectHeadings(content) {
    var found = [];
    var used = {};
    each(content.querySelectorAll("h1, h2, h3, h4, h5, h6"), function (el, i) {
      var text = el.textContent.trim();
      if (!text) return;
      if (!el.id || used[el.id]) el.id = "kv-heading-" + (i + 1);
      used[el.id] = true;
      found.push({ el: el, text: text, level: Number(el.tagName.substring(1)) });
    });
    // The shallowest level present is shown as level 2, the ones below it indented.
    var top = found.reduce(function (m, h) {
      return Math.min(m, h.level);
    }, 6);
    found.forEach(function (h) {
      h.level = Math.min(6, h.level - top + 2);
    });
    return found;
  }

  function trackActive(headings, lists) {
    if (!headings.length || !("IntersectionObserver" in window)) return;
    var links = lists.map(function (list) {
      return list.querySelectorAll("a");
    });
    var visible = {};
    function mark(index) {
      links.forEach(function (set) {
        each(set, function (a, i) {
          a.classList.toggle("active", i === index);
        });
      });
    }
    var observer = new IntersectionObserver(
      function (entries) {
        entries.forEach(function (e) {
          visible[e.target.id] = e.isIntersecting;
        });
        for (var i = 0; i < headings.length; i++) {
          if (visible[headings[i].el.id]) {
            mark(i);
            return;
          }
        }
      },
      { rootMargin: "-56px 0px -60% 0px" }
    );
    headings.forEach(function (h) {
      observer.observe(h.el);
    });
  }

  function setupToc() {
    var content = $("kivora-content");
    if (!content) return;
    var headings = collectHeadings(content);
    var side = $("js-toc");
    var pageToc = $("js-page-toc");
    var pageBody = $("js-page-toc-body");
    var lists = [];
    if (side) {
      if (headings.length) {
        var sideList = tocList(headings);
        side.appendChild(sideList);
        lists.push(sideList);
      } else if (side.parentElement) {
        side.parentElement.classList.add("kv-empty");
      }
    }
    if (pageToc && pageBody && headings.length) {
      var pageList = tocList(headings);
      pageBody.appendChild(pageList);
      lists.push(pageList);
      pageToc.classList.add("kv-has-entries");
      var toggle = $("js-page-toc-toggle");
      if (toggle) {
        toggle.addEventListener("click", function () {
          pageToc.classList.toggle("kv-collapsed");
        });
      }
    }
    trackActive(headings, lists);
  }

  /* Images: the real source waits in data-src until the image comes into view. */

  function loadImage(img) {
    var src = img.getAttribute("data-src");
    if (!src) return;
    img.removeAttribute("data-src");
    img.src = src;
  }

  function setupLazyImages() {
    var images = document.querySelectorAll("img[data-src]");
    if (!images.length) return;
    if (!("IntersectionObserver" in window)) {
      each(images, loadImage);
      return;
    }
    var observer = new IntersectionObserver(
      function (entries) {
        entries.forEach(function (e) {
          if (!e.isIntersecting) return;
          observer.unobserve(e.target);
          loadImage(e.target);
        });
      },
      { rootMargin: "200px 0px" }
    );
    each(images, function (img) {
      observer.observe(img);
    });
  }

  /* Formulas */

  function setupFormulas() {
    var katex = window.katex;
    each(document.querySelectorAll(".block-formula"), function (el) {
      if (katex) {
        var source = el.textContent;
        try {
          katex.render(source, el, { displayMode: true, throwOnError: false });
        } catch (e) {
          el.textContent = source;
        }
      }
      el.classList.remove("invisible");
    });
  }

  function start() {
    setupDrawer();
    setupTree();
    setupFilter();
    setupFormulas();
    setupToc();
    setupLazyImages();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
