// The settings pages: one page for every group of the preference tree.
// Without a path it lists the top groups and their sub-groups; with
// ?path=group it shows the group's sub-groups and a form with one row per
// setting, built from prefs/prefs.xml. Saving sends only the settings that
// changed, one at a time, so that a setting the program keeps closed to the
// web interface (paths, programs, command-line options) is marked on its
// row; "Default" reverts one setting.

// The element of the dump for a dotted path (the dump nests one element per
// component), or null.
function fqPrefsFind(doc, path) {
  var node = doc.documentElement;
  var parts = path ? path.split(".") : [];
  for (var i = 0; i < parts.length && node; i++) {
    var next = null;
    for (var c = node.firstElementChild; c; c = c.nextElementSibling)
      if (c.tagName === "node" && c.getAttribute("key") === parts[i]) next = c;
    node = next;
  }
  return node;
}

function fqPrefsChildren(node, groups) {
  var out = [];
  for (var c = node.firstElementChild; c; c = c.nextElementSibling)
    if (c.tagName === "node" && (c.getAttribute("type") === "node") === groups) out.push(c);
  return out;
}

function fqPrefsLink(path, text) {
  var a = document.createElement("a");
  a.href = "/prefs/?path=" + encodeURIComponent(path);
  a.textContent = text;
  return a;
}

// An input for one leaf; its value() gives the text form prefs/set takes.
function fqPrefsInput(leaf, key) {
  var type = leaf.getAttribute("type");
  var current = fqText(leaf, "value");
  var input;
  if (type === "enum") {
    input = document.createElement("select");
    Array.prototype.forEach.call(leaf.getElementsByTagName("enum"), function (e, i) {
      var o = document.createElement("option");
      o.value = String(i);
      o.textContent = e.textContent.trim();
      if (o.textContent === current.trim()) o.selected = true;
      input.appendChild(o);
    });
    input.fqValue = function () { return input.value; };
  } else if (type === "bool") {
    input = document.createElement("input");
    input.type = "checkbox";
    input.checked = current === "true";
    input.fqValue = function () { return input.checked ? "true" : "false"; };
  } else {
    input = document.createElement("input");
    if (type === "int" || type === "float") {
      input.type = "number";
      input.step = type === "float" ? "any" : "1";
      if (leaf.hasAttribute("min")) input.min = leaf.getAttribute("min");
      if (type === "int" && leaf.hasAttribute("max")) input.max = leaf.getAttribute("max");
    } else {
      input.type = "text";
      input.size = 40;
      if (leaf.hasAttribute("max")) input.maxLength = Number(leaf.getAttribute("max")) - 1;
    }
    input.value = current;
    input.fqValue = function () { return input.value; };
  }
  input.name = key;
  input.id = "pref-" + key;
  input.fqSaved = input.fqValue();
  return input;
}

function fqPrefsRow(tbody, leaf, key) {
  var tr = document.createElement("tr");
  var label = document.createElement("td");
  var l = document.createElement("label");
  l.textContent = leaf.getAttribute("text") || leaf.getAttribute("key");
  l.title = key;
  label.appendChild(l);
  var cell = document.createElement("td");
  var input = fqPrefsInput(leaf, key);
  l.htmlFor = input.id;
  cell.appendChild(input);
  var note = document.createElement("span");
  note.className = "note";
  cell.appendChild(note);
  var actions = document.createElement("td");
  var revert = document.createElement("button");
  revert.type = "button";
  revert.textContent = "Default";
  revert.onclick = function () {
    fqPost("/prefs/revert", {path: key}).then(function () { location.reload(); });
  };
  actions.appendChild(revert);
  tr.appendChild(label);
  tr.appendChild(cell);
  tr.appendChild(actions);
  tbody.appendChild(tr);
  return {input: input, note: note};
}

function fqPrefsSave(rows) {
  var changed = rows.filter(function (r) { return r.input.fqValue() !== r.input.fqSaved; });
  var refused = 0;
  var done = Promise.resolve();
  changed.forEach(function (r) {
    done = done.then(function () {
      var values = {};
      values[r.input.name] = r.input.fqValue();
      return fqSetPrefs(values).then(function (n) {
        if (n > 0) {
          r.input.fqSaved = r.input.fqValue();
          r.note.textContent = "";
        } else {
          refused++;
          r.note.textContent = " not changed: the web interface may not change this setting";
        }
      });
    });
  });
  return done.then(function () {
    if (!changed.length) fqMessage("Nothing changed.");
    else if (refused) fqMessage((changed.length - refused) + " of " + changed.length + " settings saved.", true);
    else fqMessage(changed.length === 1 ? "Setting saved." : changed.length + " settings saved.");
  }, function (e) { fqMessage("Saving failed: " + e.message, true); });
}

function fqPrefsPage(path) {
  var query = path ? "path=" + encodeURIComponent(path) + "&type&text&enum&value&range&desc" : "type&text&level=4";
  fqGet("/prefs/prefs.xml?" + query).then(function (doc) {
    var node = fqPrefsFind(doc, path);
    if (!node) {
      fqMessage("There is no settings group " + path + ".", true);
      return;
    }
    var trail = document.getElementById("trail");
    var parts = path ? path.split(".") : [];
    trail.appendChild(fqPrefsLink("", "All settings"));
    for (var i = 0; i < parts.length; i++) {
      trail.appendChild(document.createTextNode(" › "));
      var sub = parts.slice(0, i + 1).join(".");
      var titled = fqPrefsFind(doc, sub);
      trail.appendChild(fqPrefsLink(sub, titled ? titled.getAttribute("text") : parts[i]));
    }
    if (path) {
      document.getElementById("title").textContent = node.getAttribute("text") || path;
      document.title = "Fennoquill settings: " + document.getElementById("title").textContent;
    }
    var desc = node.getElementsByTagName("desc")[0];
    if (desc && desc.parentNode === node) document.getElementById("desc").textContent = desc.textContent;
    var list = document.getElementById("groups");
    fqPrefsChildren(node, true).forEach(function (g) {
      var key = (path ? path + "." : "") + g.getAttribute("key");
      var li = document.createElement("li");
      li.appendChild(fqPrefsLink(key, g.getAttribute("text") || g.getAttribute("key")));
      var inner = fqPrefsChildren(g, true);
      if (inner.length && !path) {
        var ul = document.createElement("ul");
        inner.forEach(function (s) {
          var sli = document.createElement("li");
          sli.appendChild(fqPrefsLink(key + "." + s.getAttribute("key"), s.getAttribute("text") || s.getAttribute("key")));
          ul.appendChild(sli);
        });
        li.appendChild(ul);
      }
      list.appendChild(li);
    });
    var leaves = fqPrefsChildren(node, false);
    if (!leaves.length) return;
    var form = document.getElementById("values");
    var tbody = form.querySelector("tbody");
    var rows = leaves.map(function (leaf) { return fqPrefsRow(tbody, leaf, path + "." + leaf.getAttribute("key")); });
    form.hidden = false;
    form.onsubmit = function (ev) {
      ev.preventDefault();
      fqPrefsSave(rows);
    };
  }, function (e) { fqMessage("The settings cannot be read: " + e.message, true); });
}
